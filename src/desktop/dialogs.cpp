/*
 * Lets a worker thread ask for a file or folder as if by a plain call: the chooser is built and
 * shown on the main thread while the caller waits on a future. The response handler or, failing
 * that, the chooser's destruction supplies the answer. The calls must not come from the main
 * thread, since the wait would stop the very loop that delivers the response.
 */
#include "desktop/dialogs.h"

#include <atomic>
#include <future>
#include <memory>

#include "desktop/gobject.h"
#include "desktop/main_thread.h"

namespace hub::desktop {

namespace {

class GtkDialogs final : public ShellDialogs {
 public:
  // The parent is asked for when a chooser is made, not here, so the window may be created later.
  explicit GtkDialogs(std::function<GtkWindow*()> parent) : m_parent(std::move(parent)) {}

  std::optional<std::filesystem::path> open_file(const std::string& title, const std::vector<Filter>& filters,
                                                 const std::optional<std::filesystem::path>& start) override {
    return show(GTK_FILE_CHOOSER_ACTION_OPEN, title, filters, start);
  }
  std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                   const std::optional<std::filesystem::path>& start) override {
    return show(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, {}, start);
  }
  void set_ready() override { m_ready = true; }

 private:
  using Answer = std::optional<std::filesystem::path>;

  Answer show(GtkFileChooserAction action, const std::string& title, const std::vector<Filter>& filters,
              const std::optional<std::filesystem::path>& start) {
    if (!m_ready) return std::nullopt;
    // Shared between the posted task and the chooser. Should the last holder go without an answer,
    // get() throws instead of waiting forever.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    post_to_main([this, action, title, filters, start, promise] {
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), m_parent(), action, nullptr, nullptr);
      for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // Extensions come without a dot: "png" becomes "*.png".
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        // The chooser takes over the filter's floating reference, so no unref follows.
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
      }
      std::error_code ec;
      // A start folder that is missing or can't be examined is passed over, and the chooser opens
      // at its own default.
      if (start && std::filesystem::is_directory(*start, ec))
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
      auto* held = new std::shared_ptr<std::promise<Answer>>(promise);
      // Runs when the chooser is destroyed. If the response was already delivered, the second
      // set_value throws and guarded() swallows it; otherwise this ends the caller's wait with no
      // choice.
      g_object_set_data_full(G_OBJECT(chooser), "hub-answer", held, [](gpointer p) {
        auto* h = static_cast<std::shared_ptr<std::promise<Answer>>*>(p);
        guarded([&] { (*h)->set_value(std::nullopt); });  // closed without an answer (or answered)
        delete h;
      });
      g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer) {
                         guarded([&] {
                           auto* h = static_cast<std::shared_ptr<std::promise<Answer>>*>(
                               g_object_get_data(G_OBJECT(d), "hub-answer"));
                           // Stays empty on cancel or close, and also when the choice has no local
                           // file name.
                           Answer a;
                           if (response == GTK_RESPONSE_ACCEPT) {
                             if (GText name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))})
                               a = std::filesystem::path(name.get());
                           }
                           (*h)->set_value(a);
                         });
                         // Must come after set_value: dropping the last reference runs the
                         // clean-up above, which would otherwise answer "no choice" first.
                         g_object_unref(d);  // the reference gtk_file_chooser_native_new gave
                       }),
                       nullptr);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
    return answer.get();
  }

  std::function<GtkWindow*()> m_parent;
  std::atomic<bool> m_ready{false};
};

}  // namespace

std::unique_ptr<ShellDialogs> make_dialogs(std::function<GtkWindow*()> parent) {
  return std::make_unique<GtkDialogs>(std::move(parent));
}

}  // namespace hub::desktop
