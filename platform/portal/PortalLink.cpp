#include "PortalLink.h"

#include <dbus/dbus.h>
#include <linux/input-event-codes.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <cstring>
#include <utility>

namespace quiverly {

namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";

constexpr std::uint32_t kPointer = 2;
constexpr std::int32_t kLeftButton = BTN_LEFT;
constexpr std::uint32_t kUserCancelled = 1;
constexpr const char* kNoAnswerText = "the desktop portal did not answer in time";
constexpr std::chrono::seconds kLookAgain{1};

// A string-keyed dictionary of strings and unsigned numbers, as the portal's
// options are.
struct Option {
  const char* key;
  const char* text = nullptr;
  std::uint32_t number = 0;
};

void AppendOptions(DBusMessageIter* arguments, std::initializer_list<Option> options) {
  DBusMessageIter dictionary;
  dbus_message_iter_open_container(arguments, DBUS_TYPE_ARRAY, "{sv}", &dictionary);
  for (const Option& option : options) {
    DBusMessageIter entry;
    DBusMessageIter variant;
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

DBusMessage* PortalCall(const char* method) {
  return dbus_message_new_method_call(kService, kPath, kRemoteDesktop, method);
}

// The results of a Response: the session's handle and the devices granted.
struct Results {
  std::string session;
  std::uint32_t devices = 0;
};

Results ReadResults(DBusMessageIter* dictionary) {
  Results results;
  DBusMessageIter entry;
  for (dbus_message_iter_recurse(dictionary, &entry); dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&entry)) {
    DBusMessageIter field;
    dbus_message_iter_recurse(&entry, &field);
    if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_STRING) continue;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&field, &key);
    dbus_message_iter_next(&field);
    if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_VARIANT) continue;
    DBusMessageIter value;
    dbus_message_iter_recurse(&field, &value);
    const int type = dbus_message_iter_get_arg_type(&value);
    if (std::strcmp(key, "session_handle") == 0 && (type == DBUS_TYPE_STRING || type == DBUS_TYPE_OBJECT_PATH)) {
      const char* session = nullptr;
      dbus_message_iter_get_basic(&value, &session);
      results.session = session;
    } else if (std::strcmp(key, "devices") == 0 && type == DBUS_TYPE_UINT32) {
      dbus_message_iter_get_basic(&value, &results.devices);
    }
  }
  return results;
}

bool Is(const char* text, const char* expected) { return text != nullptr && std::strcmp(text, expected) == 0; }

std::string ErrorText(DBusMessage* reply) {
  const char* name = dbus_message_get_error_name(reply);
  if (Is(name, DBUS_ERROR_NO_REPLY) || Is(name, DBUS_ERROR_TIMEOUT) || Is(name, DBUS_ERROR_TIMED_OUT)) {
    return kNoAnswerText;
  }
  if (Is(name, DBUS_ERROR_SERVICE_UNKNOWN) || Is(name, DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return "there is no desktop portal";
  }
  if (Is(name, DBUS_ERROR_UNKNOWN_INTERFACE) || Is(name, DBUS_ERROR_UNKNOWN_METHOD)) {
    return "the desktop portal offers no remote desktop";
  }
  const char* message = nullptr;
  if (!dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &message, DBUS_TYPE_INVALID)) message = name;
  return std::string("the desktop portal reported an error (") + (message != nullptr ? message : "") + ")";
}

}  // namespace

PortalLink::PortalLink(std::chrono::milliseconds answerLimit)
    : answerLimit_(answerLimit),
      pointer_([this](const PointerCalls::Call& call) { SendPointer(call); }),
      bus_([this](DBusMessage* message) { Received(message); },
           [this] {
             const std::lock_guard lock(mutex_);
             return Due();
           }) {}

PortalLink::~PortalLink() {
  LetGo();
  bus_.Post([this] {
    const std::lock_guard lock(mutex_);
    CloseSession();
    step_ = Step::Idle;
  });
}

void PortalLink::Open(Listener listener) {
  listener_ = std::move(listener);
  const unsigned open = ++opens_;
  // The last click is finished while the application's loop still runs.
  if (auto* application = QCoreApplication::instance(); application != nullptr && !quitWatched_) {
    QObject::connect(application, &QCoreApplication::aboutToQuit, &home_, [this] { LetGo(); });
    quitWatched_ = true;
  }
  {
    const std::lock_guard lock(mutex_);
    // Nothing more goes through the session being replaced.
    step_ = Step::Idle;
    pointer_.Clear();
    pointerCall_ = 0;
  }
  bus_.Post([this, open] { Begin(open); });
}

void PortalLink::Begin(unsigned open) {
  {
    const std::lock_guard lock(mutex_);
    CloseSession();
    stepCall_ = 0;
    stepDue_.reset();
    requestPath_.clear();
    open_ = open;
  }
  // Connecting waits for the bus, here on the bus's own thread.
  const bool connected = bus_.Connect();
  const std::lock_guard lock(mutex_);
  if (open_ != open) return;
  if (!connected) {
    Tell(open, Outcome::Failed, "there is no session bus");
    return;
  }
  bus_.AddMatch(std::string("type='signal',interface='") + kRequest + "',member='Response'");
  bus_.AddMatch(std::string("type='signal',interface='") + kSession + "',member='Closed'");
  bus_.AddMatch(std::string("type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") + kService +
                "'");
  const std::string sessionToken = "quiverly" + std::to_string(++tokens_);
  const std::string token = "quiverly" + std::to_string(++tokens_);
  DBusMessage* call = PortalCall("CreateSession");
  DBusMessageIter arguments;
  dbus_message_iter_init_append(call, &arguments);
  AppendOptions(&arguments, {{"handle_token", token.c_str()}, {"session_handle_token", sessionToken.c_str()}});
  Request(Step::CreatingSession, call, token);
}

void PortalLink::Request(Step step, DBusMessage* call, const std::string& token) {
  // The request's object path is known before the call, so its answer cannot
  // come before we listen for it.
  std::string sender = bus_.UniqueName().substr(1);
  for (char& letter : sender) {
    if (letter == '.') letter = '_';
  }
  requestPath_ = std::string(kPath) + "/request/" + sender + "/" + token;
  step_ = step;
  stepDue_ = Clock::now() + answerLimit_;
  stepCall_ = bus_.Send(call);
  if (stepCall_ == 0) Finish(Outcome::Failed, "the session bus has gone");
}

void PortalLink::Received(DBusMessage* message) {
  const std::lock_guard lock(mutex_);
  const int type = dbus_message_get_type(message);
  if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
    const std::uint32_t serial = dbus_message_get_reply_serial(message);
    if (serial != 0 && serial == pointerCall_) {
      pointerCall_ = 0;
      // Any other error is an answer too: the session's end comes through Closed.
      if (type == DBUS_MESSAGE_TYPE_ERROR && ErrorText(message) == kNoAnswerText) {
        Finish(Outcome::Failed, kNoAnswerText);
      } else {
        pointer_.Answered();
      }
      pointerAnswered_.notify_all();
    } else if (serial != 0 && serial == stepCall_) {
      stepCall_ = 0;
      if (type == DBUS_MESSAGE_TYPE_ERROR) {
        Finish(Outcome::Failed, ErrorText(message));
      } else if (step_ == Step::Starting) {
        // The request is under way: the user's answer may take as long as it takes.
        stepDue_.reset();
      }
    }
    return;
  }
  if (type != DBUS_MESSAGE_TYPE_SIGNAL) return;
  const char* path = dbus_message_get_path(message);
  if (dbus_message_is_signal(message, kRequest, "Response")) {
    if (!requestPath_.empty() && Is(path, requestPath_.c_str())) RequestAnswered(message);
  } else if (dbus_message_is_signal(message, kSession, "Closed")) {
    if (step_ != Step::Idle && !session_.empty() && Is(path, session_.c_str())) {
      session_.clear();
      Finish(step_ == Step::Running ? Outcome::Closed : Outcome::Failed, "the desktop portal ended the session");
    }
  } else if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
    const char* name = nullptr;
    const char* from = nullptr;
    const char* to = nullptr;
    if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &from, DBUS_TYPE_STRING, &to,
                              DBUS_TYPE_INVALID) &&
        Is(name, kService) && Is(to, "") && step_ != Step::Idle) {
      Finish(Outcome::Failed, "the desktop portal has stopped");
    }
  } else if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected")) {
    if (step_ != Step::Idle) Finish(Outcome::Failed, "the session bus has gone");
    // Not from inside the connection's own dispatch.
    bus_.Post([this] { bus_.Drop(); });
  }
}

void PortalLink::RequestAnswered(DBusMessage* message) {
  requestPath_.clear();
  stepDue_.reset();
  const Step step = std::exchange(step_, Step::Idle);
  DBusMessageIter arguments;
  std::uint32_t response = 2;
  Results results;
  if (dbus_message_iter_init(message, &arguments) && dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_UINT32) {
    dbus_message_iter_get_basic(&arguments, &response);
    if (dbus_message_iter_next(&arguments) && dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_ARRAY) {
      results = ReadResults(&arguments);
    }
  }
  if (response != 0) {
    if (step == Step::Starting && response == kUserCancelled) {
      Finish(Outcome::Refused);
    } else {
      Finish(Outcome::Failed, "the desktop portal ended the request");
    }
    return;
  }
  const std::string token = "quiverly" + std::to_string(++tokens_);
  DBusMessageIter out;
  switch (step) {
    case Step::CreatingSession: {
      session_ = results.session;
      DBusMessage* call = PortalCall("SelectDevices");
      dbus_message_iter_init_append(call, &out);
      AppendPath(&out, session_);
      AppendOptions(&out, {{"handle_token", token.c_str()}, {"types", nullptr, kPointer}});
      Request(Step::SelectingDevices, call, token);
      break;
    }
    case Step::SelectingDevices: {
      DBusMessage* call = PortalCall("Start");
      dbus_message_iter_init_append(call, &out);
      AppendPath(&out, session_);
      const char* parentWindow = "";
      dbus_message_iter_append_basic(&out, DBUS_TYPE_STRING, &parentWindow);
      AppendOptions(&out, {{"handle_token", token.c_str()}});
      Request(Step::Starting, call, token);
      break;
    }
    case Step::Starting:
      if ((results.devices & kPointer) == 0) {
        Finish(Outcome::Refused);
      } else {
        step_ = Step::Running;
        Tell(open_, Outcome::Granted, {});
      }
      break;
    case Step::Idle:
    case Step::Running:
      break;
  }
}

std::optional<PortalLink::Clock::time_point> PortalLink::Due() {
  const auto now = Clock::now();
  if ((stepDue_ && now >= *stepDue_) || (pointerCall_ != 0 && now >= pointerDue_)) {
    Finish(Outcome::Failed, kNoAnswerText);
  }
  std::optional<Clock::time_point> due = stepDue_;
  if (pointerCall_ != 0 && (!due || pointerDue_ < *due)) due = pointerDue_;
  // A pointer call sent from another thread sets its time limit while the
  // bus's thread sleeps: while the session runs, that thread comes round
  // now and then to see it.
  if (step_ == Step::Running && !due) due = now + kLookAgain;
  return due;
}

void PortalLink::Finish(Outcome outcome, const std::string& detail) {
  // Whatever was on its way is answered no more; a closed session's buttons
  // are let go by the compositor.
  pointer_.Clear();
  pointerCall_ = 0;
  pointerAnswered_.notify_all();
  requestPath_.clear();
  stepDue_.reset();
  stepCall_ = 0;
  CloseSession();
  step_ = Step::Idle;
  Tell(open_, outcome, detail);
}

void PortalLink::CloseSession() {
  if (session_.empty()) return;
  DBusMessage* close = dbus_message_new_method_call(kService, session_.c_str(), kSession, "Close");
  dbus_message_set_no_reply(close, TRUE);
  bus_.Send(close);
  session_.clear();
}

void PortalLink::Tell(unsigned open, Outcome outcome, const std::string& detail) {
  QMetaObject::invokeMethod(
      &home_, [this, open, outcome, detail] { Deliver(open, outcome, detail); }, Qt::QueuedConnection);
}

void PortalLink::Deliver(unsigned open, Outcome outcome, const std::string& detail) {
  if (open != opens_) return;
  if (outcome == Outcome::Granted) {
    if (listener_) listener_(outcome, detail);
    return;
  }
  // The listener may open the next session, so it is called last and not kept.
  if (Listener listener = std::exchange(listener_, nullptr)) listener(outcome, detail);
}

bool PortalLink::Takes(PointerOperation operation) const {
  const std::lock_guard lock(mutex_);
  return step_ == Step::Running && pointer_.Takes(operation);
}

void PortalLink::MovePointerBy(double dx, double dy) {
  const std::lock_guard lock(mutex_);
  if (step_ == Step::Running) pointer_.Offer({PointerOperation::Move, dx, dy});
}

void PortalLink::SetLeftButton(bool pressed) {
  const std::lock_guard lock(mutex_);
  if (step_ == Step::Running) pointer_.Offer({pressed ? PointerOperation::Press : PointerOperation::Release});
}

void PortalLink::Discard(PointerActivity activity) {
  const std::lock_guard lock(mutex_);
  pointer_.Discard(activity);
}

void PortalLink::SendPointer(const PointerCalls::Call& call) {
  const bool move = call.operation == PointerOperation::Move;
  DBusMessage* message = PortalCall(move ? "NotifyPointerMotion" : "NotifyPointerButton");
  DBusMessageIter arguments;
  dbus_message_iter_init_append(message, &arguments);
  AppendPath(&arguments, session_);
  AppendOptions(&arguments, {});
  if (move) {
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_DOUBLE, &call.dx);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_DOUBLE, &call.dy);
  } else {
    const std::uint32_t state = call.operation == PointerOperation::Press ? 1 : 0;
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_INT32, &kLeftButton);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UINT32, &state);
  }
  pointerDue_ = Clock::now() + answerLimit_;
  // A call that cannot go is never answered, and its time runs out.
  pointerCall_ = bus_.Send(message);
  if (pointerCall_ == 0) pointerCall_ = ~std::uint32_t{0};
}

void PortalLink::LetGo() {
  std::unique_lock lock(mutex_);
  if (step_ != Step::Running) return;
  // Going with a press on its way would leave the seat's button held down
  // after the program has ended: the release goes after the press's answer,
  // and its own answer, awaited too, says it has left. Nobody is told about
  // what happens meanwhile.
  listener_ = nullptr;
  pointer_.Discard(PointerActivity::Moving);
  pointer_.Discard(PointerActivity::Clicking);
  if (pointer_.ReleaseOwed()) pointer_.Offer({PointerOperation::Release});
  pointerAnswered_.wait_for(lock, 2 * answerLimit_, [this] { return !pointer_.OnItsWay(); });
}

}  // namespace quiverly
