// The yardstick of the start-up benchmark: a bare WebKitGTK window of the same size that shows one
// static page from a file (or one address, such as the program's own page files) and hides when it
// is closed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

int main(int argc, char** argv) {
  const bool address = argc == 3 && std::string_view(argv[1]) == "--uri";
  if (argc != 2 && !address) {
    std::cerr << "usage: bench_bare_webview PAGE.html | --uri ADDRESS\n";
    return 2;
  }
  std::string html;
  if (!address) {
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream page;
    page << in.rdbuf();
    html = page.str();
  }
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebView");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_hide(w);
                     return TRUE;
                   }),
                   nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  if (address)
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[2]);
  else
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
}
