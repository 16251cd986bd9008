/*
 * Builds the D-Bus calls that drive a remote desktop session and turns replies and signals into
 * plain values. It keeps no state: session paths and tokens come in as arguments, and what is read
 * goes back by value. A session starts with CreateSession; the path that its Response brings in
 * Signal::session then goes into the later session calls, which share SessionCall for their
 * opening and AppendOptions for their dictionary. The readers check each argument's type before
 * taking it, so input of another shape leaves the defaults in place.
 */
#include "PortalMessages.h"

#include <dbus/dbus.h>
#include <linux/input-event-codes.h>

#include <cstring>
#include <initializer_list>
#include <utility>

namespace quiverly::portal {

namespace {

constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
// persist_mode: the grant lasts until the user takes it back.
constexpr std::uint32_t kPersistUntilRevoked = 2;

// A string-keyed dictionary of strings and unsigned numbers, as the portal's
// options are.
struct Option {
  // A non-null text makes the option a string; with text null, number is sent instead, so
  // {"types", nullptr, kPointer} goes out as the unsigned number 2.
  const char* key;
  const char* text = nullptr;
  std::uint32_t number = 0;
};

// Writes one a{sv} argument. An empty list still writes an empty dictionary, which the portal's
// methods need because it is part of their signature. Containers must be closed innermost first,
// and the parent iterator must not be used while a child is open.
void AppendOptions(DBusMessageIter* arguments, std::initializer_list<Option> options) {
  DBusMessageIter dictionary;
  dbus_message_iter_open_container(arguments, DBUS_TYPE_ARRAY, "{sv}", &dictionary);
  for (const Option& option : options) {
    // A text option left empty is not sent.
    if (option.text != nullptr && option.text[0] == '\0') continue;
    DBusMessageIter entry;
    DBusMessageIter variant;
    // A dictionary entry takes no signature of its own; libdbus wants null here, unlike for the
    // array and the variant.
    dbus_message_iter_open_container(&dictionary, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &option.key);
    if (option.text != nullptr) {
      dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
      dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &option.text);
    } else {
      dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "u", &variant);
      dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &option.number);
    }
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dictionary, &entry);
  }
  dbus_message_iter_close_container(arguments, &dictionary);
}

void AppendPath(DBusMessageIter* arguments, const std::string& path) {
  const char* text = path.c_str();
  dbus_message_iter_append_basic(arguments, DBUS_TYPE_OBJECT_PATH, &text);
}

// A RemoteDesktop call on the session, with its options.
DBusMessage* SessionCall(const char* method, const std::string& session, DBusMessageIter* arguments) {
  // The iterator is left open just after the session path, so the caller appends the rest in the
  // order of the method's signature. It writes into the returned message and is of use only while
  // that message lives.
  DBusMessage* call = dbus_message_new_method_call(kService, kPath, kRemoteDesktop, method);
  dbus_message_iter_init_append(call, arguments);
  AppendPath(arguments, session);
  return call;
}

bool Is(const char* text, const char* expected) { return text != nullptr && std::strcmp(text, expected) == 0; }

// Counts bytes, not characters; a text of exactly kLongestText bytes still passes.
bool Short(const char* text) { return text != nullptr && std::strlen(text) <= kLongestText; }

// Walks the results dictionary and picks out three keys. An unknown key, or a known one with
// another value type, is passed over, so its field in the signal keeps its default. An empty
// dictionary ends the loop at once.
void ReadResults(DBusMessageIter* dictionary, Signal& signal) {
  DBusMessageIter entry;
  for (dbus_message_iter_recurse(dictionary, &entry); dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&entry)) {
    DBusMessageIter field;
    dbus_message_iter_recurse(&entry, &field);
    // D-Bus lets a dictionary's key be any basic type, so it is checked before being read as a
    // string pointer.
    if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_STRING) continue;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&field, &key);
    dbus_message_iter_next(&field);
    if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_VARIANT) continue;
    DBusMessageIter value;
    dbus_message_iter_recurse(&field, &value);
    const int type = dbus_message_iter_get_arg_type(&value);
    // The handle is taken as a string or as an object path; libdbus hands out both as a char
    // pointer, so one read serves for the two.
    if (Is(key, "session_handle") && (type == DBUS_TYPE_STRING || type == DBUS_TYPE_OBJECT_PATH)) {
      const char* session = nullptr;
      dbus_message_iter_get_basic(&value, &session);
      // A string may hold anything; libdbus aborts on a call to a path that is not one.
      if (Short(session) && dbus_validate_path(session, nullptr)) signal.session = session;
    } else if (Is(key, "devices") && type == DBUS_TYPE_UINT32) {
      dbus_message_iter_get_basic(&value, &signal.devices);
    } else if (Is(key, "restore_token") && type == DBUS_TYPE_STRING) {
      const char* token = nullptr;
      dbus_message_iter_get_basic(&value, &token);
      if (Short(token)) signal.restoreToken = token;
    }
  }
}

// A first argument that is not an unsigned number leaves the signal's code as it was. With a good
// code but no dictionary after it, the code is kept and the results stay empty.
void ReadResponse(DBusMessage* message, Signal& signal) {
  DBusMessageIter arguments;
  if (!dbus_message_iter_init(message, &arguments) || dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_UINT32) {
    return;
  }
  dbus_message_iter_get_basic(&arguments, &signal.code);
  if (dbus_message_iter_next(&arguments) && dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_ARRAY) {
    ReadResults(&arguments, signal);
  }
}

// NameOwnerChanged carries the name, its old owner and its new one; an empty new owner means that
// nobody holds the name now. A handover from :1.5 to :1.9 therefore returns false. The strings
// belong to the message and are not freed here.
bool PortalLeft(DBusMessage* message) {
  const char* name = nullptr;
  const char* from = nullptr;
  const char* to = nullptr;
  return dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &from, DBUS_TYPE_STRING,
                               &to, DBUS_TYPE_INVALID) &&
         Is(name, kService) && Is(to, "");
}

}  // namespace

DBusMessage* Register(const std::string& appId) {
  DBusMessage* call = dbus_message_new_method_call(kService, kPath, kRegistry, "Register");
  DBusMessageIter arguments;
  dbus_message_iter_init_append(call, &arguments);
  const char* id = appId.c_str();
  dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &id);
  AppendOptions(&arguments, {});
  return call;
}

DBusMessage* CreateSession(const std::string& handleToken, const std::string& sessionToken) {
  DBusMessage* call = dbus_message_new_method_call(kService, kPath, kRemoteDesktop, "CreateSession");
  DBusMessageIter arguments;
  dbus_message_iter_init_append(call, &arguments);
  AppendOptions(&arguments, {{"handle_token", handleToken.c_str()}, {"session_handle_token", sessionToken.c_str()}});
  return call;
}

// Without a restore token, pass an empty string: AppendOptions then drops the option, and the call
// carries the other three.
DBusMessage* SelectPointer(const std::string& session, const std::string& handleToken,
                           const std::string& restoreToken) {
  DBusMessageIter arguments;
  DBusMessage* call = SessionCall("SelectDevices", session, &arguments);
  AppendOptions(&arguments, {{"handle_token", handleToken.c_str()},
                             {"types", nullptr, kPointer},
                             {"persist_mode", nullptr, kPersistUntilRevoked},
                             {"restore_token", restoreToken.c_str()}});
  return call;
}

DBusMessage* Start(const std::string& session, const std::string& handleToken) {
  DBusMessageIter arguments;
  DBusMessage* call = SessionCall("Start", session, &arguments);
  const char* parentWindow = "";
  // The parent window comes between the session and the options in Start's signature, so this
  // append cannot move below AppendOptions.
  dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &parentWindow);
  AppendOptions(&arguments, {{"handle_token", handleToken.c_str()}});
  return call;
}

// Here the options come before the values: the signature is oa{sv}dd, and the portal would refuse
// another order.
DBusMessage* PointerMotion(const std::string& session, double dx, double dy) {
  DBusMessageIter arguments;
  DBusMessage* call = SessionCall("NotifyPointerMotion", session, &arguments);
  AppendOptions(&arguments, {});
  dbus_message_iter_append_basic(&arguments, DBUS_TYPE_DOUBLE, &dx);
  dbus_message_iter_append_basic(&arguments, DBUS_TYPE_DOUBLE, &dy);
  return call;
}

DBusMessage* LeftButton(const std::string& session, bool pressed) {
  DBusMessageIter arguments;
  DBusMessage* call = SessionCall("NotifyPointerButton", session, &arguments);
  AppendOptions(&arguments, {});
  // libdbus reads a value of the named D-Bus type from the address it is given, so the button and
  // its state need variables of exactly that width; the address of the bool would not do for a
  // UINT32.
  const std::int32_t button = BTN_LEFT;
  const std::uint32_t state = pressed ? 1 : 0;
  dbus_message_iter_append_basic(&arguments, DBUS_TYPE_INT32, &button);
  dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UINT32, &state);
  return call;
}

DBusMessage* ConnectToEis(const std::string& session) {
  DBusMessageIter arguments;
  DBusMessage* call = SessionCall("ConnectToEIS", session, &arguments);
  AppendOptions(&arguments, {});
  return call;
}

// Addressed to the session's own object, not to kPath as the other calls are, so the session must
// be a valid object path.
DBusMessage* CloseSession(const std::string& session) {
  DBusMessage* close = dbus_message_new_method_call(kService, session.c_str(), kSession, "Close");
  dbus_message_set_no_reply(close, TRUE);
  return close;
}

// Returns null when there is no memory for the message or its arguments; a half-built call is
// released first.
DBusMessage* RemoteDesktopVersion() {
  DBusMessage* call = dbus_message_new_method_call(kService, kPath, DBUS_INTERFACE_PROPERTIES, "Get");
  const char* interface = kRemoteDesktop;
  const char* property = "version";
  if (call != nullptr &&
      !dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID)) {
    dbus_message_unref(call);
    return nullptr;
  }
  return call;
}

// The property arrives wrapped in a variant, which has to be entered before the number can be
// read. An error reply, or a variant of another type, gives 0.
std::uint32_t ReadVersion(DBusMessage* reply) {
  DBusMessageIter arguments;
  DBusMessageIter value;
  std::uint32_t version = 0;
  if (dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN || !dbus_message_iter_init(reply, &arguments) ||
      dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_VARIANT) {
    return version;
  }
  dbus_message_iter_recurse(&arguments, &value);
  if (dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_UINT32) dbus_message_iter_get_basic(&value, &version);
  return version;
}

// libdbus duplicates the descriptor for the caller, so it outlives the reply and stays open until
// the caller closes it.
int ReadEisSocket(DBusMessage* reply) {
  int socket = -1;
  if (dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
      !dbus_message_get_args(reply, nullptr, DBUS_TYPE_UNIX_FD, &socket, DBUS_TYPE_INVALID)) {
    return -1;
  }
  return socket;
}

// Sender :1.42 with token t7 gives /org/freedesktop/portal/desktop/request/1_42/t7. The token must
// be the handle_token sent with the call, or the Response will come on another path.
std::string RequestPath(const std::string& uniqueName, const std::string& token) {
  // The sender's unique name without its colon, dots as underscores.
  std::string sender = uniqueName.empty() ? uniqueName : uniqueName.substr(1);
  for (char& letter : sender) {
    if (letter == '.') letter = '_';
  }
  return std::string(kPath) + "/request/" + sender + "/" + token;
}

// The arg0 match limits NameOwnerChanged to the portal's name; without it every name change on the
// bus would wake this connection. Disconnected needs no rule, as libdbus raises it locally.
std::vector<std::string> MatchRules() {
  // The bus sends only the portal's; a client may still address its own to
  // this connection, so the sender is checked again on arrival.
  return {
      std::string("type='signal',sender='") + kService + "',interface='" + kRequest + "',member='Response'",
      std::string("type='signal',sender='") + kService + "',interface='" + kSession + "',member='Closed'",
      std::string("type='signal',sender='" DBUS_SERVICE_DBUS "',member='NameOwnerChanged',arg0='") + kService + "'"};
}

// Path and sender are filled in for every signal, even one that stays Other. For Response and
// SessionClosed the sender is only reported, so the caller must compare it with the portal's
// unique name before acting on them.
Signal ReadSignal(DBusMessage* message) {
  Signal signal;
  if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL) return signal;
  const char* path = dbus_message_get_path(message);
  signal.path = path != nullptr ? path : "";
  signal.sender = SenderOf(message);
  if (dbus_message_is_signal(message, kRequest, "Response")) {
    signal.kind = Signal::Kind::Response;
    ReadResponse(message, signal);
  } else if (dbus_message_is_signal(message, kSession, "Closed")) {
    signal.kind = Signal::Kind::SessionClosed;
  } else if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
    // The bus itself signs with its well-known name, so this sender can be compared here with a
    // constant. A change of owner that leaves the portal running stays Other.
    if (signal.sender == DBUS_SERVICE_DBUS && PortalLeft(message)) signal.kind = Signal::Kind::PortalStopped;
  } else if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected")) {
    // libdbus's own, with no sender; the bus lets no client use that interface.
    if (signal.sender.empty()) signal.kind = Signal::Kind::Disconnected;
  }
  return signal;
}

// Sorts by error name first; those kinds carry no text. Any other error becomes ErrorReply with
// the message from its first argument, or with the error's name when that argument is not a
// string.
Failure ReadError(DBusMessage* reply) {
  const char* name = dbus_message_get_error_name(reply);
  if (Is(name, DBUS_ERROR_NO_REPLY) || Is(name, DBUS_ERROR_TIMEOUT) || Is(name, DBUS_ERROR_TIMED_OUT)) {
    return {PortalFailure::NoAnswer, {}};
  }
  if (Is(name, DBUS_ERROR_SERVICE_UNKNOWN) || Is(name, DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return {PortalFailure::NoPortal, {}};
  }
  if (Is(name, DBUS_ERROR_UNKNOWN_INTERFACE) || Is(name, DBUS_ERROR_UNKNOWN_METHOD)) {
    return {PortalFailure::NoRemoteDesktop, {}};
  }
  const char* message = nullptr;
  if (!dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &message, DBUS_TYPE_INVALID)) message = name;
  std::string text = message != nullptr ? message : "";
  if (text.size() > kLongestText) {
    // Cut at a character's start, so that the text stays UTF-8.
    std::size_t end = kLongestText;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // If a two-byte character fills bytes 1023 and 1024, the byte at 1024 is a continuation, so
    // end steps back to 1023 and the whole character is dropped.
    text.resize(end);
  }
  return {PortalFailure::ErrorReply, std::move(text)};
}

// Copies the name, so it stays usable after the message is released. ReadSignal relies on the
// empty result to recognise libdbus's own Disconnected.
std::string SenderOf(DBusMessage* message) {
  const char* sender = dbus_message_get_sender(message);
  return sender != nullptr ? sender : "";
}

}  // namespace quiverly::portal
