#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "context/app_context.h"
#include "platform/app.h"
#include "shell/page_gate.h"

namespace hub::desktop {

// Window "main": the frameless GTK window around the web view, as the program's logic sees it
// (any thread) and as the page's calls see it (the main thread).
class MainWindow : public platform::Window, public shell::PageWindow {
 public:
  // On the main thread. The window takes the view into its frame; size changes go to `events`.
  static std::unique_ptr<MainWindow> create(const context::WindowSettings& settings, WebKitWebView* view,
                                            platform::EventSink& events);
  // The setup step has decided: the window appears now unless it was hidden.
  virtual void first_show() = 0;
  virtual GtkWindow* gtk_window() const = 0;
};

}  // namespace hub::desktop
