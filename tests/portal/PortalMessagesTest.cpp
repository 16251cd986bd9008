/*
 * Checks the D-Bus messages that the portal functions build and how they read what comes back,
 * without a connection to a bus. Outgoing calls are flattened into one line of text by the two
 * Describe overloads and compared with the expected text, so a changed name, argument type or
 * order shows as a text difference. Replies, signals and errors are put together here with
 * libdbus, handed to the portal's reading functions, and the fields read are compared. The tables
 * hold builder functions rather than messages, so a message is made inside the test that uses it
 * and freed there by its Message owner.
 */
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "PortalMessages.h"

using namespace quiverly;

namespace {

// Messages are reference counted by libdbus, so the owner gives up its one reference rather than
// using delete. A unique_ptr does not call its deleter on null, so a builder that returned null
// does not reach the unref.
struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// Arguments as text, each value with its D-Bus type: s:"x", o:/x, u:2, i:-1,
// d:1.5, dictionaries as {key: value, ...}.
void Describe(DBusMessageIter* iter, std::ostream& out) {
  // The comma goes before a value, so none trails. The flag is local to one call, so a nested
  // container starts its own list afresh.
  bool first = true;
  // libdbus gives DBUS_TYPE_INVALID at the end of the arguments or of the container, so an empty
  // container ends the loop at once and prints nothing between its braces.
  for (int type = 0; (type = dbus_message_iter_get_arg_type(iter)) != DBUS_TYPE_INVALID; dbus_message_iter_next(iter)) {
    if (!first) out << ", ";
    first = false;
    DBusMessageIter inner;
    switch (type) {
      case DBUS_TYPE_STRING:
      case DBUS_TYPE_OBJECT_PATH: {
        const char* text = nullptr;
        // For strings and paths this stores a pointer into the message, not a copy, so the text is
        // good only as long as the message lives. It is written out at once.
        dbus_message_iter_get_basic(iter, &text);
        if (type == DBUS_TYPE_STRING) {
          out << "s:\"" << text << '"';
        } else {
          out << "o:" << text;
        }
        break;
      }
      case DBUS_TYPE_UINT32: {
        dbus_uint32_t value = 0;
        dbus_message_iter_get_basic(iter, &value);
        out << "u:" << value;
        break;
      }
      case DBUS_TYPE_INT32: {
        dbus_int32_t value = 0;
        dbus_message_iter_get_basic(iter, &value);
        out << "i:" << value;
        break;
      }
      case DBUS_TYPE_DOUBLE: {
        double value = 0;
        dbus_message_iter_get_basic(iter, &value);
        // Default stream formatting drops needless decimals: -3.0 prints as d:-3 and 2.5 as d:2.5,
        // which is how the PointerMotion case spells them.
        out << "d:" << value;
        break;
      }
      // The braces come from the array and the key and value pairs from its entries, so an empty
      // options dictionary prints as {}.
      case DBUS_TYPE_ARRAY:
        dbus_message_iter_recurse(iter, &inner);
        out << '{';
        Describe(&inner, out);
        out << '}';
        break;
      // An entry holds a key and then one value. The key is fetched into a char pointer, so it has
      // to be a string. After the step past it the recursive call finds just the value:
      // handle_token: s:"h1".
      case DBUS_TYPE_DICT_ENTRY: {
        dbus_message_iter_recurse(iter, &inner);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&inner, &key);
        dbus_message_iter_next(&inner);
        out << key << ": ";
        Describe(&inner, out);
        break;
      }
      // A variant adds no mark of its own. One holding the uint32 2 prints as u:2.
      case DBUS_TYPE_VARIANT:
        dbus_message_iter_recurse(iter, &inner);
        Describe(&inner, out);
        break;
      // A type not handled above shows its D-Bus type code, such as ?b for a boolean, so an
      // unexpected argument makes the comparison fail visibly instead of vanishing from the text.
      default:
        out << "?" << static_cast<char>(type);
    }
  }
}

// "destination path interface.member(arguments)", and " no reply" when none is wanted.
std::string Describe(DBusMessage* message) {
  std::ostringstream out;
  // Needs a call with destination, path, interface and member all set, since the getters return
  // null for a field that is absent.
  out << dbus_message_get_destination(message) << ' ' << dbus_message_get_path(message) << ' '
      << dbus_message_get_interface(message) << '.' << dbus_message_get_member(message) << '(';
  DBusMessageIter arguments;
  // Init returns false for a message without arguments, leaving the parentheses empty, as in
  // Close().
  if (dbus_message_iter_init(message, &arguments)) Describe(&arguments, out);
  out << ')';
  if (dbus_message_get_no_reply(message)) out << " no reply";
  return out.str();
}

struct Built {
  const char* name;
  std::function<DBusMessage*()> build;
  const char* expected;

  // googletest finds this by argument-dependent lookup and prints the case's name in its reports
  // instead of the bytes of the struct.
  friend void PrintTo(const Built& built, std::ostream* out) { *out << built.name; }
};

class PortalMessagesBuilt : public ::testing::TestWithParam<Built> {};

TEST_P(PortalMessagesBuilt, CarryThePortalsNamesAndArguments) {
  // Takes over the reference the builder returned, before any assertion can leave the test.
  const Message message(GetParam().build());
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(Describe(message.get()), GetParam().expected);
}

// Joined to the literal after it by the compiler, so it must be followed by a string literal. The
// space at its end is the one Describe puts between path and interface. CloseSession cannot use
// it, because that call goes to the session's own path.
#define PORTAL "org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop "

// The pairs of similar cases pin down what one argument changes. An empty restore token leaves
// restore_token out of the options rather than sending an empty string, and pressing and releasing
// differ only in the last argument, u:1 against u:0. The lambda at the end names each test after
// its case, so case names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    , PortalMessagesBuilt,
    ::testing::Values(
        Built{"CreateSession", [] { return portal::CreateSession("h1", "s1"); },
              PORTAL "org.freedesktop.portal.RemoteDesktop.CreateSession("
                     "{handle_token: s:\"h1\", session_handle_token: s:\"s1\"})"},
        Built{"SelectPointerAskingFirst", [] { return portal::SelectPointer("/session/1", "h2", ""); },
              PORTAL "org.freedesktop.portal.RemoteDesktop.SelectDevices("
                     "o:/session/1, {handle_token: s:\"h2\", types: u:2, persist_mode: u:2})"},
        Built{"SelectPointerRestoring", [] { return portal::SelectPointer("/session/1", "h2", "0f1e-2d"); },
              PORTAL "org.freedesktop.portal.RemoteDesktop.SelectDevices("
                     "o:/session/1, {handle_token: s:\"h2\", types: u:2, persist_mode: u:2, "
                     "restore_token: s:\"0f1e-2d\"})"},
        Built{"Register", [] { return portal::Register("invalid.quiverly.Test"); },
              PORTAL "org.freedesktop.host.portal.Registry.Register(s:\"invalid.quiverly.Test\", {})"},
        Built{"Start", [] { return portal::Start("/session/1", "h3"); },
              PORTAL "org.freedesktop.portal.RemoteDesktop.Start(o:/session/1, s:\"\", {handle_token: s:\"h3\"})"},
        Built{"PointerMotion", [] { return portal::PointerMotion("/session/1", -3, 2.5); },
              PORTAL "org.freedesktop.portal.RemoteDesktop.NotifyPointerMotion(o:/session/1, {}, d:-3, d:2.5)"},
        Built{"Press", [] { return portal::LeftButton("/session/1", true); },
              PORTAL "org.freedesktop.portal.RemoteDesktop.NotifyPointerButton(o:/session/1, {}, i:272, u:1)"},
        Built{"Release", [] { return portal::LeftButton("/session/1", false); },
              PORTAL "org.freedesktop.portal.RemoteDesktop.NotifyPointerButton(o:/session/1, {}, i:272, u:0)"},
        Built{"ConnectToEis", [] { return portal::ConnectToEis("/session/1"); },
              PORTAL "org.freedesktop.portal.RemoteDesktop.ConnectToEIS(o:/session/1, {})"},
        Built{"CloseSession", [] { return portal::CloseSession("/session/1"); },
              "org.freedesktop.portal.Desktop /session/1 org.freedesktop.portal.Session.Close() no reply"},
        Built{"RemoteDesktopVersion", [] { return portal::RemoteDesktopVersion(); },
              PORTAL "org.freedesktop.DBus.Properties.Get(s:\"org.freedesktop.portal.RemoteDesktop\", "
                     "s:\"version\")"}),
    [](const ::testing::TestParamInfo<Built>& info) { return std::string(info.param.name); });

// A reply to a call of serial 7, with `append` writing its arguments.
Message ReplyWith(const std::function<void(DBusMessageIter*)>& append) {
  // The call is never sent, so it needs no destination. It exists to give the reply something to
  // answer.
  const Message call(dbus_message_new_method_call(nullptr, "/", "org.example", "Call"));
  // A connection assigns the serial on sending, which does not happen here. The reply copies it as
  // its reply serial, and 0 is not valid there, so a nonzero number is set by hand.
  dbus_message_set_serial(call.get(), 7);
  Message reply(dbus_message_new_method_return(call.get()));
  DBusMessageIter arguments;
  dbus_message_iter_init_append(reply.get(), &arguments);
  // An `append` that does nothing leaves a reply without arguments, which the tests use as a case
  // of its own.
  append(&arguments);
  return reply;
}

// Works for basic types, whose type code is also their whole signature: DBUS_TYPE_UINT32 gives
// "u". `value` is the address of the value, as libdbus wants it, and must point to the C type that
// belongs to `type`. The variant has to be closed before `arguments` is used again.
void AppendVariant(DBusMessageIter* arguments, int type, const void* value) {
  const char signature[] = {static_cast<char>(type), '\0'};
  DBusMessageIter variant;
  dbus_message_iter_open_container(arguments, DBUS_TYPE_VARIANT, signature, &variant);
  dbus_message_iter_append_basic(&variant, type, value);
  dbus_message_iter_close_container(arguments, &variant);
}

// The cases give the same number in a variant as uint32, in a variant as int32, and as a bare
// uint32, so that only the wrapping and the type can decide. ReadVersion gives 0 where it finds no
// version, and OffersEis(0) is false, so an unreadable reply counts as a portal without EIS. The
// last four checks place the change between versions 1 and 2.
TEST(PortalVersion, IsReadFromTheVariantAndDecidesOnEis) {
  const std::uint32_t two = 2;
  const std::int32_t signedTwo = 2;
  EXPECT_EQ(portal::ReadVersion(ReplyWith([&](DBusMessageIter* a) { AppendVariant(a, DBUS_TYPE_UINT32, &two); }).get()),
            2u);
  // Anything else reads as no version at all.
  EXPECT_EQ(
      portal::ReadVersion(ReplyWith([&](DBusMessageIter* a) { AppendVariant(a, DBUS_TYPE_INT32, &signedTwo); }).get()),
      0u);
  EXPECT_EQ(portal::ReadVersion(ReplyWith([&](DBusMessageIter* a) {
                                  dbus_message_iter_append_basic(a, DBUS_TYPE_UINT32, &two);
                                }).get()),
            0u);
  EXPECT_EQ(portal::ReadVersion(ReplyWith([](DBusMessageIter*) {}).get()), 0u);
  EXPECT_FALSE(portal::OffersEis(0));
  EXPECT_FALSE(portal::OffersEis(1));
  EXPECT_TRUE(portal::OffersEis(2));
  EXPECT_TRUE(portal::OffersEis(3));
}

TEST(PortalEisSocket, IsTheReplysDescriptorOrNone) {
  int pair[2];
  ASSERT_EQ(pipe(pair), 0);
  // libdbus duplicates a descriptor when it is appended, so the message holds its own copy of the
  // pipe's write end, pair[1].
  const Message reply =
      ReplyWith([&](DBusMessageIter* a) { dbus_message_iter_append_basic(a, DBUS_TYPE_UNIX_FD, &pair[1]); });
  // With the original closed, the write below can succeed only through a descriptor that came out
  // of the message.
  close(pair[1]);
  const int socket = portal::ReadEisSocket(reply.get());
  // 0 is a valid descriptor, so the check is for 0 or more, and -1 stands for none.
  ASSERT_GE(socket, 0);
  // The caller's own copy of the one that was sent, closed since: it writes into that pipe.
  ASSERT_EQ(write(socket, "x", 1), 1);
  char readBack = 0;
  // Cannot wait for ever: the assertion above has made sure that one byte is in the pipe.
  EXPECT_EQ(read(pair[0], &readBack, 1), 1);
  EXPECT_EQ(readBack, 'x');
  // The descriptor read belongs to the caller, who closes it. The message's copy goes when the
  // reply is freed.
  close(socket);
  close(pair[0]);

  // An argument of another type must give -1, not a number made from the bytes of something that
  // is no descriptor.
  const char* path = "/a/path";
  EXPECT_EQ(portal::ReadEisSocket(ReplyWith([&](DBusMessageIter* a) {
                                    dbus_message_iter_append_basic(a, DBUS_TYPE_OBJECT_PATH, &path);
                                  }).get()),
            -1);
  EXPECT_EQ(portal::ReadEisSocket(ReplyWith([](DBusMessageIter*) {}).get()), -1);
}

TEST(PortalRequestPath, IsTheSendersUniqueNameWithUnderscoresAndTheToken) {
  // The leading colon is dropped and the dot becomes an underscore, so ":1.42" turns into 1_42.
  // Neither character may stand in a D-Bus object path.
  EXPECT_EQ(portal::RequestPath(":1.42", "quiverly3"), "/org/freedesktop/portal/desktop/request/1_42/quiverly3");
  // An empty name leaves an empty path element. The double slash makes it no valid object path, so
  // no real message can carry it.
  EXPECT_EQ(portal::RequestPath("", "quiverly3"), "/org/freedesktop/portal/desktop/request//quiverly3");
}

// Appends a Response's results: session_handle (as `sessionType`) and devices (as `devicesType`).
struct Results {
  // In these three, DBUS_TYPE_INVALID leaves the entry out. Cases fill them by position, so their
  // order matters: {DBUS_TYPE_INVALID, DBUS_TYPE_UINT32} means no session handle, devices as
  // uint32, and no restore token.
  int sessionType = DBUS_TYPE_INVALID;
  int devicesType = DBUS_TYPE_INVALID;
  int tokenType = DBUS_TYPE_INVALID;  // restore_token's
  std::string session = "/org/freedesktop/portal/desktop/session/1_42/s1";
  std::string token = "5e1f";
};

// A valid object path longer than any the portal makes.
const std::string kLongPath = "/org/freedesktop/portal/desktop/session/1_42/" + std::string(1100, 's');

// Builds a portal Response signal, a uint32 code followed by a dictionary from strings to
// variants. The caller owns what it returns. Without a code the signal has no arguments at all,
// and `code` and `results` are not used.
DBusMessage* Response(const char* path, bool withCode, std::uint32_t code, Results results) {
  DBusMessage* signal = dbus_message_new_signal(path, "org.freedesktop.portal.Request", "Response");
  if (!withCode) return signal;
  DBusMessageIter arguments;
  dbus_message_iter_init_append(signal, &arguments);
  dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UINT32, &code);
  DBusMessageIter dictionary;
  // Opened and closed even when no entry follows, so that the signal still carries an empty
  // dictionary as its second argument.
  dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &dictionary);
  const auto entry = [&dictionary](const char* key, int type, const void* value) {
    DBusMessageIter item;
    DBusMessageIter variant;
    const char signature[] = {static_cast<char>(type), '\0'};
    // A dictionary entry takes no signature here, since its types are already given by the array's
    // "{sv}". The variant inside it does need one.
    dbus_message_iter_open_container(&dictionary, DBUS_TYPE_DICT_ENTRY, nullptr, &item);
    dbus_message_iter_append_basic(&item, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&item, DBUS_TYPE_VARIANT, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, value);
    // Containers close from the inside out. The outer iterator may not be used again until the
    // inner one is closed.
    dbus_message_iter_close_container(&item, &variant);
    dbus_message_iter_close_container(&dictionary, &item);
  };
  const char* session = results.session.c_str();
  // The same number in both types, so a case with the wrong type can fail to be read for its type
  // alone.
  const std::uint32_t devices = 3;
  const std::int32_t signedDevices = 3;
  // One char pointer serves for a string and for an object path. A text that is no path, such as
  // "session 1", has to go with DBUS_TYPE_STRING, because libdbus accepts only valid paths as
  // DBUS_TYPE_OBJECT_PATH.
  if (results.sessionType != DBUS_TYPE_INVALID) entry("session_handle", results.sessionType, &session);
  if (results.devicesType == DBUS_TYPE_UINT32) entry("devices", DBUS_TYPE_UINT32, &devices);
  if (results.devicesType == DBUS_TYPE_INT32) entry("devices", DBUS_TYPE_INT32, &signedDevices);
  // The default token 5e1f is not a valid object path, so the case that sends the token as a path
  // uses a text that is.
  const char* token = results.tokenType == DBUS_TYPE_OBJECT_PATH ? "/t/5" : results.token.c_str();
  if (results.tokenType != DBUS_TYPE_INVALID) entry("restore_token", results.tokenType, &token);
  dbus_message_iter_close_container(&arguments, &dictionary);
  return signal;
}

// The arguments are the name, its old owner and its new owner. An empty `to` means that the name
// has left the bus. The sender is set by hand, as no bus handles the message, and stands for the
// bus itself unless a case names another.
DBusMessage* NameOwnerChanged(const char* name, const char* to, const char* sender = DBUS_SERVICE_DBUS) {
  DBusMessage* signal = dbus_message_new_signal(DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameOwnerChanged");
  dbus_message_set_sender(signal, sender);
  const char* from = ":1.7";
  // The values are passed by address, and the list must end with DBUS_TYPE_INVALID, which tells
  // libdbus where to stop.
  dbus_message_append_args(signal, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &from, DBUS_TYPE_STRING, &to,
                           DBUS_TYPE_INVALID);
  return signal;
}

using Kind = portal::Signal::Kind;

// One signal to build and what ReadSignal should make of it. The last two fields have defaults, so
// most cases stop at `devices`. One that expects a sender but no token must write "" for the token
// first.
struct Read {
  const char* name;
  std::function<DBusMessage*()> build;
  Kind kind;
  const char* path;
  std::uint32_t code;
  const char* session;
  std::uint32_t devices;
  const char* restoreToken = "";
  const char* sender = "";

  friend void PrintTo(const Read& read, std::ostream* out) { *out << read.name; }
};

class PortalSignalsRead : public ::testing::TestWithParam<Read> {};

TEST_P(PortalSignalsRead, TellWhatCameAndTheResults) {
  const Message message(GetParam().build());
  ASSERT_NE(message, nullptr);
  // All fields are compared in each case, also those that its kind has no use for, so ReadSignal
  // must leave them at fixed values: code 2, devices 0 and empty texts. A signal read as
  // Kind::Other still tells its path and sender.
  const portal::Signal signal = portal::ReadSignal(message.get());
  EXPECT_EQ(signal.kind, GetParam().kind);
  EXPECT_EQ(signal.path, GetParam().path);
  EXPECT_EQ(signal.code, GetParam().code);
  EXPECT_EQ(signal.session, GetParam().session);
  EXPECT_EQ(signal.devices, GetParam().devices);
  EXPECT_EQ(signal.restoreToken, GetParam().restoreToken);
  EXPECT_EQ(signal.sender, GetParam().sender);
}

// As the bus stamps what a client sends.
DBusMessage* From(const char* sender, DBusMessage* message) {
  // Hands the same message back, so that it can wrap a builder's result. The reference passes
  // through to the caller.
  dbus_message_set_sender(message, sender);
  return message;
}

constexpr const char* kRequestPath = "/org/freedesktop/portal/desktop/request/1_42/t1";
constexpr const char* kSessionPath = "/org/freedesktop/portal/desktop/session/1_42/s1";

// Cases come in near pairs that differ in one thing, so a failure points at the rule that broke. A
// result of the wrong type, form or length is dropped by itself, and the response around it still
// counts with its code and its other results.
INSTANTIATE_TEST_SUITE_P(
    , PortalSignalsRead,
    ::testing::Values(
        Read{"AGrantedStart",
             [] {
               // No session handle and no token are sent, so the expected session is empty and
               // only the devices value 3 is found.
               return Response(kRequestPath, true, 0, {DBUS_TYPE_INVALID, DBUS_TYPE_UINT32});
             },
             Kind::Response, kRequestPath, 0, "", 3},
        Read{"AGrantedStartThatLasts",
             [] {
               return Response(kRequestPath, true, 0, {DBUS_TYPE_INVALID, DBUS_TYPE_UINT32, DBUS_TYPE_STRING});
             },
             Kind::Response, kRequestPath, 0, "", 3, "5e1f"},
        Read{"ARestoreTokenOfAnotherTypeIsNone",
             [] {
               // The token is lost, but code 0 and devices 3 must still come through.
               return Response(kRequestPath, true, 0, {DBUS_TYPE_INVALID, DBUS_TYPE_UINT32, DBUS_TYPE_OBJECT_PATH});
             },
             Kind::Response, kRequestPath, 0, "", 3},
        Read{"ACreatedSessionAsAString",
             [] {
               // The session handle is accepted both as a string and as an object path, and either
               // way gives the same text.
               return Response(kRequestPath, true, 0, {DBUS_TYPE_STRING, DBUS_TYPE_INVALID});
             },
             Kind::Response, kRequestPath, 0, kSessionPath, 0},
        Read{"ACreatedSessionAsAPath",
             [] {
               return Response(kRequestPath, true, 0, {DBUS_TYPE_OBJECT_PATH, DBUS_TYPE_INVALID});
             },
             Kind::Response, kRequestPath, 0, kSessionPath, 0},
        Read{"DevicesOfAnotherTypeAreNone",
             [] {
               return Response(kRequestPath, true, 0, {DBUS_TYPE_INVALID, DBUS_TYPE_INT32});
             },
             Kind::Response, kRequestPath, 0, "", 0},
        Read{"ASessionHandleThatIsNoPathIsNone",
             [] { return Response(kRequestPath, true, 0, {.sessionType = DBUS_TYPE_STRING, .session = "session 1"}); },
             Kind::Response, kRequestPath, 0, "", 0},
        Read{"AnOversizedSessionHandleIsNone",
             [] {
               // At 1145 bytes this is still a valid object path, so its length is the one reason
               // left for dropping it.
               return Response(kRequestPath, true, 0, {.sessionType = DBUS_TYPE_OBJECT_PATH, .session = kLongPath});
             },
             Kind::Response, kRequestPath, 0, "", 0},
        Read{"AnOversizedRestoreTokenIsNone",
             [] {
               return Response(
                   kRequestPath, true, 0,
                   {.devicesType = DBUS_TYPE_UINT32, .tokenType = DBUS_TYPE_STRING, .token = std::string(1100, 't')});
             },
             Kind::Response, kRequestPath, 0, "", 3},
        Read{"TheSendersName", [] { return From(":1.7", Response(kRequestPath, true, 1, {})); }, Kind::Response,
             kRequestPath, 1, "", 0, "", ":1.7"},
        Read{"TheUsersNo", [] { return Response(kRequestPath, true, 1, {}); }, Kind::Response, kRequestPath, 1, "", 0},
        Read{"AResponseWithoutACodeIsAnEnd", [] { return Response(kRequestPath, false, 0, {}); }, Kind::Response,
             kRequestPath, 2, "", 0},
        Read{"SessionClosed",
             [] { return dbus_message_new_signal(kSessionPath, "org.freedesktop.portal.Session", "Closed"); },
             Kind::SessionClosed, kSessionPath, 2, "", 0},
        Read{"ThePortalLeavingTheBus", [] { return NameOwnerChanged("org.freedesktop.portal.Desktop", ""); },
             Kind::PortalStopped, DBUS_PATH_DBUS, 2, "", 0, "", DBUS_SERVICE_DBUS},
        Read{"AClientSayingThePortalLeftIsNotTheBus",
             [] { return NameOwnerChanged("org.freedesktop.portal.Desktop", "", ":1.99"); }, Kind::Other,
             DBUS_PATH_DBUS, 2, "", 0, "", ":1.99"},
        Read{"AClientSayingTheBusWentIsNotLibdbus",
             [] {
               // The sender is what tells the two apart: the same signal without one, in
               // TheBusGoing, reads as Kind::Disconnected.
               return From(":1.99", dbus_message_new_signal(DBUS_PATH_LOCAL, DBUS_INTERFACE_LOCAL, "Disconnected"));
             },
             Kind::Other, DBUS_PATH_LOCAL, 2, "", 0, "", ":1.99"},
        Read{"ThePortalGettingAnOwner", [] { return NameOwnerChanged("org.freedesktop.portal.Desktop", ":1.9"); },
             Kind::Other, DBUS_PATH_DBUS, 2, "", 0, "", DBUS_SERVICE_DBUS},
        Read{"AnotherNameLeaving", [] { return NameOwnerChanged("org.example.Other", ""); }, Kind::Other,
             DBUS_PATH_DBUS, 2, "", 0, "", DBUS_SERVICE_DBUS},
        Read{"TheBusGoing",
             [] { return dbus_message_new_signal(DBUS_PATH_LOCAL, DBUS_INTERFACE_LOCAL, "Disconnected"); },
             Kind::Disconnected, DBUS_PATH_LOCAL, 2, "", 0},
        Read{"ACallIsNoSignal",
             [] {
               // Interface and member are those of a real Response, so only the message type can
               // rule it out. The expected path is empty although the message has one.
               return dbus_message_new_method_call(nullptr, kRequestPath, "org.freedesktop.portal.Request", "Response");
             },
             Kind::Other, "", 2, "", 0}),
    [](const ::testing::TestParamInfo<Read>& info) { return std::string(info.param.name); });

struct Error {
  const char* name;
  const char* message;  // none: the error carries no text
  PortalFailure kind;
  const char* text;

  friend void PrintTo(const Error& error, std::ostream* out) { *out << error.name; }
};

class PortalErrorsRead : public ::testing::TestWithParam<Error> {};

// 1023 letters, then a two-byte character across the limit of 1024 bytes.
const std::string kLongMessage = std::string(1023, 'x') + "\u00e9" + std::string(500, 'y');
// The accented letter takes bytes 1024 and 1025, so a plain cut at 1024 would keep half of it. The
// whole letter goes, leaving 1023 letters. The table below keeps pointers into both strings, so
// they must outlive the tests and stay unchanged.
const std::string kLongMessageRead = "the desktop portal reported an error (" + std::string(1023, 'x') + ")";

TEST_P(PortalErrorsRead, ByKindAndThenInWords) {
  const Message call(dbus_message_new_method_call(nullptr, "/", "org.example", "Call"));
  dbus_message_set_serial(call.get(), 7);
  // The error copies the call's serial, which is why one was set. A null message gives an error
  // without arguments.
  const Message reply(dbus_message_new_error(call.get(), GetParam().name, GetParam().message));
  ASSERT_NE(reply, nullptr);
  const Failure failure = portal::ReadError(reply.get());
  EXPECT_EQ(failure.kind, GetParam().kind);
  EXPECT_EQ(FailureText(failure), GetParam().text);
}

// Several D-Bus error names lead to one kind and one text, and for those the error's own message
// is not shown. Other names become ErrorReply, which puts the message in parentheses, or the
// error's name when there is no message.
INSTANTIATE_TEST_SUITE_P(
    , PortalErrorsRead,
    ::testing::Values(
        Error{DBUS_ERROR_NO_REPLY, "late", PortalFailure::NoAnswer, "the desktop portal did not answer in time"},
        Error{DBUS_ERROR_TIMEOUT, "late", PortalFailure::NoAnswer, "the desktop portal did not answer in time"},
        Error{DBUS_ERROR_TIMED_OUT, "late", PortalFailure::NoAnswer, "the desktop portal did not answer in time"},
        Error{DBUS_ERROR_SERVICE_UNKNOWN, "none", PortalFailure::NoPortal, "there is no desktop portal"},
        Error{DBUS_ERROR_NAME_HAS_NO_OWNER, "none", PortalFailure::NoPortal, "there is no desktop portal"},
        Error{DBUS_ERROR_UNKNOWN_INTERFACE, "no", PortalFailure::NoRemoteDesktop,
              "the desktop portal offers no remote desktop"},
        Error{DBUS_ERROR_UNKNOWN_METHOD, "no", PortalFailure::NoRemoteDesktop,
              "the desktop portal offers no remote desktop"},
        Error{"org.freedesktop.portal.Error.Failed", "the script says no", PortalFailure::ErrorReply,
              "the desktop portal reported an error (the script says no)"},
        Error{"org.freedesktop.portal.Error.Failed", nullptr, PortalFailure::ErrorReply,
              "the desktop portal reported an error (org.freedesktop.portal.Error.Failed)"},
        // Cut before the character that the limit falls in.
        Error{"org.freedesktop.portal.Error.NotAllowed", kLongMessage.c_str(), PortalFailure::ErrorReply,
              kLongMessageRead.c_str()}),
    [](const ::testing::TestParamInfo<Error>& info) {
      // Test names may not contain dots, so only the part after the last one is kept:
      // org.freedesktop.portal.Error.Failed becomes Failed. Two cases share that name, and the
      // suffix for a missing text keeps them apart.
      std::string name = std::string(info.param.name).substr(std::string(info.param.name).rfind('.') + 1);
      return name + (info.param.message == nullptr ? "WithoutText" : "");
    });

}  // namespace
