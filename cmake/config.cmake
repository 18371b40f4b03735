# Turns the configuration JSON into a C++ source that defines the compiled-in record.
function(hub_generate_config json out)
  set(keys backend_url api_key site_origin template_host video_base public_key ca_file)
  set(body "")
  foreach(key IN LISTS keys)
    string(JSON value ERROR_VARIABLE err GET "${json}" ${key})
    if(err)
      message(FATAL_ERROR "configuration: missing text `${key}` (${err})")
    endif()
    string(APPEND body "  c.${key} = R\"hubcfg(${value})hubcfg\";\n")
  endforeach()
  string(JSON count ERROR_VARIABLE err LENGTH "${json}" avatar_hosts)
  if(err)
    message(FATAL_ERROR "configuration: missing list `avatar_hosts` (${err})")
  endif()
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON host GET "${json}" avatar_hosts ${i})
      string(APPEND body "  c.avatar_hosts.push_back(R\"hubcfg(${host})hubcfg\");\n")
    endforeach()
  endif()
  file(CONFIGURE OUTPUT "${out}" CONTENT "// Generated from the build's configuration file; do not edit.
#include \"context/config.h\"

namespace hub::context {

BuildConfig release_config() {
  BuildConfig c;
${body}  return c;
}

}  // namespace hub::context
" @ONLY)
endfunction()
