/*
 * Shows a notice either as a desktop notification over the session bus or, when no service
 * answers, as a GTK message window standing in. Each tag has one entry in the shared State, and
 * every show gets a new serial. Each asynchronous D-Bus answer checks that serial through
 * Request::current() before it acts, so an answer that belongs to a withdrawn or replaced show
 * does nothing. A show first asks for GetCapabilities, then sends Notify. A failed or timed-out
 * call at either step switches to the message window. The window counts as shown only after it has
 * been mapped and drawn.
 */
#include "gtk_notices.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <utility>

#include "gtk_loop.hpp"
#include "platform_log.hpp"

namespace kelo::platform::linux_desktop {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

// Fetched once, on the first use, and kept for the life of the process. Errors are not reported,
// so a missing session bus shows up only as null, and callers then fall back to the message
// window.
GDBusConnection* session_bus() {
  static GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// Id 0 means the service never gave this show an id, so there is nothing to close. The call is
// fire-and-forget: it has no reply type and no callback.
void close_notification(guint32 id) {
  if (GDBusConnection* bus = session_bus(); bus && id != 0) {
    g_dbus_connection_call(bus, kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, GtkNotices::kServiceTimeoutMs, nullptr, nullptr, nullptr);
  }
}

// A small window with the title, the text and a button that closes it. It
// never takes the focus, so keys typed meanwhile stay where they go.
GtkWidget* message_window(const std::string& app_name, const Notice& notice) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, app_name.c_str());
  gtk_window_set_role(w, "notice");
  gtk_window_set_accept_focus(w, FALSE);
  gtk_window_set_focus_on_map(w, FALSE);
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_set_resizable(w, FALSE);
  gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DIALOG);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 18);
  // Plain labels: the texts are never read as markup.
  GtkWidget* title = gtk_label_new(notice.title.c_str());
  // Bold comes from a Pango attribute rather than from markup, so the title text is still taken
  // literally.
  PangoAttrList* bold = pango_attr_list_new();
  pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(title), bold);
  pango_attr_list_unref(bold);
  GtkWidget* body = gtk_label_new(notice.body.c_str());
  for (GtkWidget* label : {title, body}) {
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_container_add(GTK_CONTAINER(box), label);
  }
  // The label is looked up in GTK's own translation domain, so the button reads as GTK's usual
  // Close in the user's language.
  GtkWidget* close = gtk_button_new_with_mnemonic(g_dgettext("gtk30", "_Close"));
  gtk_widget_set_halign(close, GTK_ALIGN_END);
  // The clicked signal is swapped, so it destroys the window, not the button. That destroy fires
  // the handler that stand_in connects, which clears the entry's pointer.
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_widget_destroy), window);
  gtk_container_add(GTK_CONTAINER(box), close);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);
  return window;
}

}  // namespace

// Shared by GtkNotices and every Request that is still waiting. That shared ownership keeps it
// alive for callbacks that arrive after the owner is gone.
struct GtkNotices::State : std::enable_shared_from_this<GtkNotices::State> {
  struct Shown {
    std::uint64_t serial = 0;     // the show it belongs to
    guint32 id = 0;               // the notification's, once the service answered
    GtkWidget* window = nullptr;  // the message window standing in
    bool window_mapped = false;   // the window manager put it on the screen
    std::function<void(bool)> on_window_shown;  // hears once the window is mapped and drawn
  };
  std::string app_name = "Kelo";
  std::uint64_t serial = 0;
  // Keyed by tag, with a transparent comparator so that withdraw can look up a string_view without
  // building a string.
  std::map<std::string, Shown, std::less<>> shown;
  bool closed = false;  // the owner is gone; answers still to come find nothing to do

  // Signal handlers receive only the widget and this State, so the entry is found by a linear
  // search over the windows.
  Shown* entry_of(GtkWidget* window) {
    for (auto& [tag, each] : shown) {
      if (each.window == window) return &each;
    }
    return nullptr;
  }

  // Handlers are disconnected before the destroy, so the window's own destroy handler does not
  // run. Its callback is dropped, so a window replaced mid-draw never reports shown.
  void drop_window(Shown& entry) {
    entry.on_window_shown = nullptr;
    entry.window_mapped = false;
    if (!entry.window) return;
    GtkWidget* window = std::exchange(entry.window, nullptr);
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(window);
  }
};

namespace {

// One show on its way through the service.
struct Request {
  std::shared_ptr<GtkNotices::State> state;
  Notice notice;
  std::uint64_t serial = 0;
  guint32 replaces = 0;
  std::function<void(bool)> on_shown;

  // Null once the owner closed, the tag was withdrawn (erased), or a later show bumped the serial.
  // For example, show A is serial 1 and a second show A is serial 2, so request 1 finds serial 2
  // and gets null.
  GtkNotices::State::Shown* current() const {
    if (state->closed) return nullptr;
    auto it = state->shown.find(notice.tag);
    return it != state->shown.end() && it->second.serial == serial ? &it->second : nullptr;
  }

  void finish() const {
    if (on_shown) on_shown(true);
  }

  // The service's answer to a call of this show; none after the message
  // window stood in for a service that did not answer.
  GVariant* answer(GObject* source, GAsyncResult* result);

  // No service answered: the message window shows the notice. It counts as
  // shown once the window manager mapped it and it drew itself there: a
  // stalled window manager maps nothing.
  void stand_in() {
    // Any notification the service already showed for this tag is closed, because the window now
    // replaces it. Its id is reset to 0 so that nothing closes it twice.
    GtkNotices::State::Shown* entry = current();
    if (!entry) return;  // withdrawn or replaced meanwhile
    close_notification(std::exchange(entry->id, 0));
    state->drop_window(*entry);
    entry->window = message_window(state->app_name, notice);
    // The callback moves to the entry, so finish() on this request would now call nothing. The
    // window's draw is the one that reports.
    entry->on_window_shown = std::move(on_shown);
    GtkNotices::State* owner = state.get();
    // When the user closes the window, the entry forgets it, so drop_window does not destroy it a
    // second time.
    g_signal_connect(entry->window, "destroy", G_CALLBACK(+[](GtkWidget* window, gpointer data) {
                       if (auto* each = static_cast<GtkNotices::State*>(data)->entry_of(window)) {
                         each->window = nullptr;
                         each->on_window_shown = nullptr;
                       }
                     }),
                     owner);
    g_signal_connect(entry->window, "map-event", G_CALLBACK(+[](GtkWidget* window, GdkEvent*, gpointer data) {
                       if (auto* each = static_cast<GtkNotices::State*>(data)->entry_of(window)) {
                         each->window_mapped = true;
                         // The first draw can happen before mapping, and that draw is ignored by
                         // the draw handler. This queued draw is the one that counts.
                         gtk_widget_queue_draw(window);  // drawn once more, now on the screen
                       }
                       return FALSE;
                     }),
                     owner);
    g_signal_connect_after(entry->window, "draw", G_CALLBACK(+[](GtkWidget* window, cairo_t*, gpointer data) {
                             auto* notices = static_cast<GtkNotices::State*>(data);
                             GtkNotices::State::Shown* each = notices->entry_of(window);
                             // Reports at most once: the exchange below empties on_window_shown.
                             if (!each || !each->window_mapped || !each->on_window_shown) return FALSE;
                             tell_shown_later(notices->shared_from_this(), each->serial,
                                              std::exchange(each->on_window_shown, nullptr));
                             return FALSE;
                           }),
                           owner);
  }

  // From the loop, after the drawing: the answer may withdraw or replace the
  // notice, which destroys its window.
  static void tell_shown_later(std::shared_ptr<GtkNotices::State> state, std::uint64_t serial,
                               std::function<void(bool)> shown) {
    struct Told {
      std::shared_ptr<GtkNotices::State> state;
      std::uint64_t serial;
      std::function<void(bool)> shown;
    };
    // The State's shared_ptr travels inside Told, so the State outlives its owner until the idle
    // runs. The destroy notify frees Told whether or not the idle ever runs.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          const auto* told = static_cast<const Told*>(data);
          if (told->state->closed) return G_SOURCE_REMOVE;
          // Serials are unique, so at most one entry matches. If the show was withdrawn or
          // replaced meanwhile, none matches and nothing is called.
          for (const auto& [tag, each] : told->state->shown) {
            if (each.serial == told->serial) told->shown(true);
          }
          return G_SOURCE_REMOVE;
        },
        new Told{std::move(state), serial, std::move(shown)}, +[](gpointer data) { delete static_cast<Told*>(data); });
  }
};

GVariant* Request::answer(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // A missing reply covers no service, an error reply and a timeout after kServiceTimeoutMs. All
  // of them lead to the message window, and the null return tells the caller to stop.
  if (!reply) {
    platform_log((std::string("no notification service answered: ") + error->message).c_str());
    g_clear_error(&error);
    stand_in();
  }
  return reply;
}

// The Request's ownership passes to the D-Bus callback through release(), and the callback takes
// it back as a unique_ptr.
void notify(std::unique_ptr<Request> request, bool markup) {
  const Notice& notice = request->notice;
  // Escaping happens only when the service declared body-markup. Otherwise a literal "<b>" would
  // be shown as it is, which is what the text says anyway.
  gchar* escaped = markup ? g_markup_escape_text(notice.body.c_str(), -1) : nullptr;
  // The arguments are app name, replaces id (the tag's previous notification, or 0 for a new one),
  // empty icon, summary, body, no actions, no hints, and expiry -1 (the service's default).
  GVariant* parameters =
      g_variant_new("(susss@as@a{sv}i)", request->state->app_name.c_str(), request->replaces, "",
                    notice.title.c_str(), escaped ? escaped : notice.body.c_str(),
                    g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0),
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1);
  g_free(escaped);
  g_dbus_connection_call(
      session_bus(), kService, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      GtkNotices::kServiceTimeoutMs, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Request> asked(static_cast<Request*>(data));
        GVariant* reply = asked->answer(source, result);
        if (!reply) return;
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        GtkNotices::State::Shown* entry = asked->current();
        // The service has already shown this one, so it is closed at once. A show that replaced it
        // has its own request.
        if (!entry) return close_notification(id);  // withdrawn or replaced meanwhile
        entry->id = id;
        // A message window left by an earlier show of this tag gives way to the notification.
        asked->state->drop_window(*entry);
        asked->finish();
      },
      request.release());
}

}  // namespace

GtkNotices::GtkNotices() : state_(std::make_shared<State>()) {}

// Windows are destroyed first. Marking closed then makes every answer still to come return before
// it touches an entry.
GtkNotices::~GtkNotices() {
  for (auto& [tag, entry] : state_->shown) state_->drop_window(entry);
  state_->closed = true;
}

void GtkNotices::set_app_name(std::string name) { state_->app_name = std::move(name); }

// The service is asked what it reads first: a body is escaped only for a
// service that reads markup, which another would show as it is.
void GtkNotices::show(const Notice& notice, std::function<void(bool shown)> shown) {
  // operator[] creates the entry for a new tag. For an existing tag it keeps the service id, which
  // then goes out as the replaces id.
  State::Shown& entry = state_->shown[notice.tag];
  entry.serial = ++state_->serial;
  auto request = std::make_unique<Request>(Request{state_, notice, entry.serial, entry.id, std::move(shown)});
  GDBusConnection* bus = session_bus();
  // Without a session bus, the message window is made synchronously, inside this call.
  if (!bus) return request->stand_in();
  g_dbus_connection_call(
      bus, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
      kServiceTimeoutMs, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Request> asked(static_cast<Request*>(data));
        GVariant* reply = asked->answer(source, result);
        if (!reply) return;
        bool markup = false;
        GVariantIter* capabilities = nullptr;
        g_variant_get(reply, "(as)", &capabilities);
        for (const gchar* capability = nullptr; g_variant_iter_next(capabilities, "&s", &capability);) {
          markup = markup || g_strcmp0(capability, "body-markup") == 0;
        }
        g_variant_iter_free(capabilities);
        g_variant_unref(reply);
        // This runs after the reply is freed, so a withdrawal during the capability query costs no
        // Notify call.
        if (!asked->current()) return;  // withdrawn or replaced meanwhile
        notify(std::move(asked), markup);
      },
      request.release());
}

namespace {

// True when any GTK toplevel is visible, which is how show_notice_and_wait sees that the message
// window exists or has been closed.
bool window_shows() {
  GList* windows = gtk_window_list_toplevels();
  bool shows = false;
  for (GList* each = windows; each != nullptr; each = each->next) {
    shows = shows || gtk_widget_get_visible(GTK_WIDGET(each->data));
  }
  g_list_free(windows);
  return shows;
}

}  // namespace

std::optional<std::string> show_notice_and_wait(std::string app_name, const Notice& notice,
                                                const std::function<void()>& settled) {
  // GtkLoop::init gives the first call's answer, so this also works when GTK was initialised
  // before.
  if (auto ready = GtkLoop::init(); !ready) return ready.error();
  GtkNotices notices;
  notices.set_app_name(std::move(app_name));
  bool shown = false;
  // The callback captures a stack local. This is fine because notices outlives both loops below
  // and its destructor marks the state closed.
  notices.show(notice, [&shown](bool) { shown = true; });
  while (!shown && !window_shows()) g_main_context_iteration(nullptr, TRUE);
  if (settled) settled();
  while (!shown || window_shows()) g_main_context_iteration(nullptr, TRUE);
  return std::nullopt;
}

void GtkNotices::withdraw(std::string_view tag) {
  auto it = state_->shown.find(tag);
  if (it == state_->shown.end()) return;
  // Erasing the entry also makes every pending Request for this tag find nothing in current().
  close_notification(it->second.id);
  state_->drop_window(it->second);
  state_->shown.erase(it);
}

}  // namespace kelo::platform::linux_desktop
