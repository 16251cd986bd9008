/* The limit of a clicker that keeps the portal's calls in order, the
 * yardstick for Quiverly's portal rows: one RemoteDesktop session with the
 * pointer, then a left click at each deadline of an absolute grid of
 * PERIOD_MS, each press and release a plain message sent only once the
 * portal has answered the one before (the call blocks for its answer). A
 * deadline that passed while a click waited for its answers is kept while it
 * is less than a period late, and the click for it goes at once; older ones
 * are dropped, the missed-deadline rule of Quiverly's timers. --drop-late
 * drops every deadline that passed meanwhile instead, the rule this
 * yardstick had before, for comparison. Works with any portal backend
 * (GNOME, KDE); answering a consent dialog is the caller's part. Prints
 * "granted" once the session runs, and at the end "clicks N".
 * --eis (built where libei is): after Start, the session's input goes
 * through the socket that ConnectToEIS returns, to the compositor's EIS
 * server: each click a press, a frame, a release and a frame, with no answer
 * to wait for; "granted" once the device may send.
 * Usage: portal-reference-clicker [--drop-late] [--eis] PERIOD_MS SECONDS */

#include <dbus/dbus.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#ifdef QUIVERLY_LIBEI
#include <libei.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#endif

#define SERVICE "org.freedesktop.portal.Desktop"
#define PATH "/org/freedesktop/portal/desktop"
#define REMOTE_DESKTOP "org.freedesktop.portal.RemoteDesktop"

static DBusConnection* bus;
static char session[256];

static void fail(const char* what) {
  fprintf(stderr, "portal-reference-clicker: %s\n", what);
  exit(1);
}

/* One entry of an a{sv} dictionary, its value of the basic type `type`. */
static void append_entry(DBusMessageIter* dictionary, const char* key, int type, const void* value) {
  const char signature[2] = {(char)type, '\0'};
  DBusMessageIter entry, variant;
  dbus_message_iter_open_container(dictionary, DBUS_TYPE_DICT_ENTRY, NULL, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
  dbus_message_iter_append_basic(&variant, type, value);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dictionary, &entry);
}

static void append_options(DBusMessageIter* arguments, const char* token, uint32_t types) {
  DBusMessageIter dictionary;
  dbus_message_iter_open_container(arguments, DBUS_TYPE_ARRAY, "{sv}", &dictionary);
  if (token != NULL) {
    append_entry(&dictionary, "handle_token", DBUS_TYPE_STRING, &token);
    append_entry(&dictionary, "session_handle_token", DBUS_TYPE_STRING, &token);
  }
  if (types != 0) append_entry(&dictionary, "types", DBUS_TYPE_UINT32, &types);
  dbus_message_iter_close_container(arguments, &dictionary);
}

static DBusMessage* call_and_wait(DBusMessage* call) {
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 25000, &error);
  dbus_message_unref(call);
  if (reply == NULL) fail(error.message);
  return reply;
}

/* Calls a request method and waits for its Response; keeps the session's
 * handle when the results carry one. */
static void request(const char* method, int with_session, const char* token, uint32_t types) {
  char path[512];
  const char* unique = dbus_bus_get_unique_name(bus) + 1;
  int length = snprintf(path, sizeof path, PATH "/request/");
  for (; *unique != '\0' && length < 400; ++unique) path[length++] = *unique == '.' ? '_' : *unique;
  snprintf(path + length, sizeof path - length, "/%s", token);

  DBusMessage* call = dbus_message_new_method_call(SERVICE, PATH, REMOTE_DESKTOP, method);
  DBusMessageIter arguments;
  dbus_message_iter_init_append(call, &arguments);
  if (with_session) {
    const char* handle = session;
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_OBJECT_PATH, &handle);
  }
  if (strcmp(method, "Start") == 0) {
    const char* parent = "";
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &parent);
  }
  append_options(&arguments, token, types);
  dbus_message_unref(call_and_wait(call));

  for (;;) {
    DBusMessage* message = dbus_connection_pop_message(bus);
    if (message == NULL) {
      if (!dbus_connection_read_write(bus, -1)) fail("the bus has gone");
      continue;
    }
    if (dbus_message_is_signal(message, "org.freedesktop.portal.Request", "Response") &&
        strcmp(dbus_message_get_path(message), path) == 0) {
      DBusMessageIter iter, results, entry, value;
      uint32_t code = 1;
      dbus_message_iter_init(message, &iter);
      dbus_message_iter_get_basic(&iter, &code);
      if (code != 0) fail("the portal refused");
      dbus_message_iter_next(&iter);
      for (dbus_message_iter_recurse(&iter, &results); dbus_message_iter_get_arg_type(&results) == DBUS_TYPE_DICT_ENTRY;
           dbus_message_iter_next(&results)) {
        const char* key;
        dbus_message_iter_recurse(&results, &entry);
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &value);
        if (strcmp(key, "session_handle") == 0) {
          const char* handle;
          dbus_message_iter_get_basic(&value, &handle);
          snprintf(session, sizeof session, "%s", handle);
        }
      }
      dbus_message_unref(message);
      return;
    }
    dbus_message_unref(message);
  }
}

/* One click through the portal: each call blocks until its answer, so the
 * next cannot overtake it. */
static void notify_click(void) {
  for (uint32_t state = 1;; state = 0) {
    DBusMessage* call = dbus_message_new_method_call(SERVICE, PATH, REMOTE_DESKTOP, "NotifyPointerButton");
    DBusMessageIter arguments;
    const char* handle = session;
    const int32_t button = 272; /* BTN_LEFT */
    dbus_message_iter_init_append(call, &arguments);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_OBJECT_PATH, &handle);
    append_options(&arguments, NULL, 0);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_INT32, &button);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UINT32, &state);
    dbus_message_unref(call_and_wait(call));
    if (state == 0) return;
  }
}

#ifdef QUIVERLY_LIBEI
static struct ei* eis;
static struct ei_device* device;
static int resumed;

/* Reads what the server sent; waits up to `timeout_ms` for it. */
static void eis_dispatch(int timeout_ms) {
  struct pollfd socket = {ei_get_fd(eis), POLLIN, 0};
  if (poll(&socket, 1, timeout_ms) <= 0) return;
  ei_dispatch(eis);
  for (struct ei_event* event; (event = ei_get_event(eis)) != NULL; ei_event_unref(event)) {
    struct ei_device* from = ei_event_get_device(event);
    switch (ei_event_get_type(event)) {
      case EI_EVENT_SEAT_ADDED:
        ei_seat_bind_capabilities(ei_event_get_seat(event), EI_DEVICE_CAP_POINTER, EI_DEVICE_CAP_BUTTON, NULL);
        break;
      case EI_EVENT_DEVICE_ADDED:
        if (device == NULL && ei_device_has_capability(from, EI_DEVICE_CAP_BUTTON)) device = ei_device_ref(from);
        break;
      case EI_EVENT_DEVICE_RESUMED:
        if (from == device) {
          static uint32_t sequence;
          ei_device_start_emulating(device, ++sequence);
          resumed = 1;
        }
        break;
      case EI_EVENT_DEVICE_PAUSED:
        if (from == device) resumed = 0;
        break;
      case EI_EVENT_DEVICE_REMOVED:
        if (from == device) fail("the EIS server removed the device");
        break;
      case EI_EVENT_DISCONNECT:
        fail("the EIS server disconnected");
        break;
      default:
        break;
    }
  }
}

static void eis_connect(void) {
  DBusMessage* call = dbus_message_new_method_call(SERVICE, PATH, REMOTE_DESKTOP, "ConnectToEIS");
  DBusMessageIter arguments;
  const char* handle = session;
  dbus_message_iter_init_append(call, &arguments);
  dbus_message_iter_append_basic(&arguments, DBUS_TYPE_OBJECT_PATH, &handle);
  append_options(&arguments, NULL, 0);
  DBusMessage* reply = call_and_wait(call);
  int socket = -1;
  if (!dbus_message_get_args(reply, NULL, DBUS_TYPE_UNIX_FD, &socket, DBUS_TYPE_INVALID)) fail("no EIS socket");
  dbus_message_unref(reply);
  eis = ei_new_sender(NULL);
  ei_configure_name(eis, "portal-reference-clicker");
  if (ei_setup_backend_fd(eis, socket) != 0) fail("libei refused the socket");
  while (!resumed) eis_dispatch(-1);
}

/* One click through the EIS server: nothing to wait for. A paused device
 * takes no click until it resumes. */
static void eis_click(void) {
  eis_dispatch(0);
  while (!resumed) eis_dispatch(-1);
  ei_device_button_button(device, BTN_LEFT, true);
  ei_device_frame(device, ei_now(eis));
  ei_device_button_button(device, BTN_LEFT, false);
  ei_device_frame(device, ei_now(eis));
}
static const int eis_built = 1;
#else
static void eis_connect(void) {}
static void eis_click(void) {}
static const int eis_built = 0;
#endif

static double seconds_of(const struct timespec* time) { return time->tv_sec + time->tv_nsec / 1e9; }

int main(int argc, char** argv) {
  int drop_late = 0, through_eis = 0, first = 1;
  for (; first < argc && strncmp(argv[first], "--", 2) == 0; ++first) {
    if (strcmp(argv[first], "--drop-late") == 0) {
      drop_late = 1;
    } else if (strcmp(argv[first], "--eis") == 0) {
      through_eis = 1;
    } else {
      break;
    }
  }
  if (argc != first + 2) fail("usage: portal-reference-clicker [--drop-late] [--eis] PERIOD_MS SECONDS");
  if (through_eis && !eis_built) fail("built without libei: no --eis");
  const long period_ns = (long)(atof(argv[first]) * 1e6);
  const double seconds = atof(argv[first + 1]);
  /* How late a deadline may be and still be kept. */
  const double keep_late = drop_late ? 0 : period_ns / 1e9;
  DBusError error;
  dbus_error_init(&error);
  bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (bus == NULL) fail(error.message);
  dbus_bus_add_match(bus, "type='signal',interface='org.freedesktop.portal.Request',member='Response'", &error);
  if (dbus_error_is_set(&error)) fail(error.message);

  request("CreateSession", 0, "reference1", 0);
  request("SelectDevices", 1, "reference2", 2);
  request("Start", 1, "reference3", 0);
  if (through_eis) eis_connect();
  printf("granted\n");
  fflush(stdout);

  long clicks = 0;
  struct timespec start, now, deadline;
  clock_gettime(CLOCK_MONOTONIC, &start);
  deadline = start;
  for (now = start; seconds_of(&now) - seconds_of(&start) < seconds; clock_gettime(CLOCK_MONOTONIC, &now)) {
    /* The next deadline that is less late than allowed; older ones are dropped. */
    do {
      deadline.tv_nsec += period_ns;
      while (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
      }
    } while (seconds_of(&deadline) <= seconds_of(&now) - keep_late);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, NULL);
    if (through_eis) {
      eis_click();
    } else {
      notify_click();
    }
    ++clicks;
  }
  printf("clicks %ld\n", clicks);
  return 0;
}
