// GtkStatusIcon is deprecated in GTK 3 but is the XEmbed tray icon that GTK 3 still offers.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <gtk/gtk.h>

#include <filesystem>

#include "manager/ui/tray.h"

namespace qoks::ui {

namespace {

// Shows a status icon with a popup menu and turns GTK's signals into calls of the handlers.
// create() initialises GTK once, then start() makes the icon, builds the menu and connects the
// signals; user input arrives while pump() runs GTK's events. The signals carry a bare `this`, so
// the object must keep its address while they are connected.
class GtkTray : public TrayIcon {
 public:
  GtkTray(std::vector<TrayItem> items, Handlers handlers)
      : items_(std::move(items)), handlers_(std::move(handlers)) {}
  ~GtkTray() override {
    if (icon_ != nullptr) {
      gtk_status_icon_set_visible(icon_, FALSE);
      g_object_unref(icon_);
    }
    if (menu_ != nullptr) g_object_unref(menu_);
    // Hiding the icon can leave events queued in GTK; this last pass runs them while the object
    // still exists.
    pump();
  }

  bool start(const std::string& tip, const std::string& iconFile) {
    icon_ = std::filesystem::exists(iconFile) ? gtk_status_icon_new_from_file(iconFile.c_str())
                                              : gtk_status_icon_new_from_icon_name("camera-video");
    if (icon_ == nullptr) return false;
    gtk_status_icon_set_tooltip_text(icon_, tip.c_str());
    gtk_status_icon_set_visible(icon_, TRUE);
    buildMenu();
    g_signal_connect(icon_, "activate", G_CALLBACK(onActivate), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(onPopup), this);
    return true;
  }

  void pump() override {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

 private:
  static void onActivate(GtkStatusIcon*, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    if (tray->handlers_.activate) tray->handlers_.activate();
  }

  static void onItem(GtkMenuItem* item, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    // gtk_check_menu_item_set_active emits "activate" when it changes a mark, so the refresh in
    // onPopup lands here too and must not count as a choice.
    if (tray->settingChecks_) return;
    const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "qoks-id"));
    if (tray->handlers_.choose) tray->handlers_.choose(id);
  }

  static void onPopup(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    // GTK flips a check mark by itself on a click, so the marks are read again from isChecked
    // before the menu opens. Without that handler they are cleared.
    for (const auto& [id, item] : tray->checkItems_) {
      const bool checked = tray->handlers_.isChecked && tray->handlers_.isChecked(id);
      tray->settingChecks_ = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
      tray->settingChecks_ = false;
    }
    gtk_menu_popup(GTK_MENU(tray->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                   button, time);
  }

  void buildMenu() {
    menu_ = gtk_menu_new();
    // A new widget has a floating reference; sinking it gives this object a reference of its own,
    // which the destructor releases.
    g_object_ref_sink(menu_);
    for (const auto& entry : items_) {
      GtkWidget* item = entry.checkable ? gtk_check_menu_item_new_with_label(entry.text.c_str())
                                        : gtk_menu_item_new_with_label(entry.text.c_str());
      if (entry.checkable) checkItems_.push_back({entry.id, item});
      g_object_set_data(G_OBJECT(item), "qoks-id", GINT_TO_POINTER(entry.id));
      g_signal_connect(item, "activate", G_CALLBACK(onItem), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    gtk_widget_show_all(menu_);
  }

  std::vector<TrayItem> items_;
  Handlers handlers_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<std::pair<int, GtkWidget*>> checkItems_;
  bool settingChecks_ = false;  // check marks set before a popup are no choices
};

}  // namespace

std::unique_ptr<TrayIcon> TrayIcon::create(const std::string& tip, const std::string& iconFile,
                                           std::vector<TrayItem> items, Handlers handlers) {
  // Runs once per process and remembers a failure, so later calls return null without a new
  // attempt. gtk_disable_setlocale has to come before GTK is initialised.
  static const bool started = [] {
    gtk_disable_setlocale();
    return gtk_init_check(nullptr, nullptr) == TRUE;
  }();
  if (!started) return nullptr;
  auto tray = std::make_unique<GtkTray>(std::move(items), std::move(handlers));
  if (!tray->start(tip, iconFile)) return nullptr;
  return tray;
}

}  // namespace qoks::ui
