#include "platform/text_locale.h"

#include <locale.h>

namespace hub::platform {

Utf8TextScope::Utf8TextScope() {
  locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!made) return;
  m_made = made;
  m_previous = ::uselocale(made);
}

Utf8TextScope::~Utf8TextScope() {
  if (!m_made) return;
  ::uselocale(static_cast<locale_t>(m_previous));
  ::freelocale(static_cast<locale_t>(m_made));
}

}  // namespace hub::platform
