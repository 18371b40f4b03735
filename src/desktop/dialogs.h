#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "platform/dialogs.h"

namespace hub::desktop {

// The file and folder choosers, modal over window "main". Until set_ready() (the window exists)
// every dialog answers "closed without a choice".
class ShellDialogs : public platform::Dialogs {
 public:
  virtual void set_ready() = 0;
};

// `parent` answers the window the dialogs sit over (or none); called on the main thread.
std::unique_ptr<ShellDialogs> make_dialogs(std::function<GtkWindow*()> parent);

}  // namespace hub::desktop
