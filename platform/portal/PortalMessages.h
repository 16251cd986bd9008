#pragma once

// The desktop portal's RemoteDesktop messages, built and read with no
// connection: the only place that writes the portal's names. Each built
// message is the caller's to send or unref.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PortalFailure.h"

struct DBusMessage;

namespace quiverly::portal {

inline constexpr const char* kService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
inline constexpr const char* kRegistry = "org.freedesktop.host.portal.Registry";

// The device type bit for the pointer, in SelectDevices and in Start's results.
inline constexpr std::uint32_t kPointer = 2;
// A Response's code when the user said no; 2 is any other end.
inline constexpr std::uint32_t kUserCancelled = 1;
// Whether a RemoteDesktop interface of that version hands a started session's
// input to the compositor's EIS server (ConnectToEIS); the Notify calls are
// refused on a session that took it.
[[nodiscard]] constexpr bool OffersEis(std::uint32_t version) { return version >= 2; }

// Names the connection's application for the portal (host programs, portal
// 1.19.4 on); before any other portal call on that connection.
[[nodiscard]] DBusMessage* Register(const std::string& appId);
[[nodiscard]] DBusMessage* CreateSession(const std::string& handleToken, const std::string& sessionToken);
// Asks for a grant that lasts until revoked; with a restore token, the one
// it restores without asking. Portals before 1.17 ignore both.
[[nodiscard]] DBusMessage* SelectPointer(const std::string& session, const std::string& handleToken,
                                         const std::string& restoreToken);
[[nodiscard]] DBusMessage* Start(const std::string& session, const std::string& handleToken);
[[nodiscard]] DBusMessage* PointerMotion(const std::string& session, double dx, double dy);
[[nodiscard]] DBusMessage* LeftButton(const std::string& session, bool pressed);
// Answered by the EIS server's socket.
[[nodiscard]] DBusMessage* ConnectToEis(const std::string& session);
// Asks for no reply.
[[nodiscard]] DBusMessage* CloseSession(const std::string& session);
// The RemoteDesktop interface's version property: answered only where the
// portal offers the interface.
[[nodiscard]] DBusMessage* RemoteDesktopVersion();

// The version in RemoteDesktopVersion's reply; 0 when it holds none.
[[nodiscard]] std::uint32_t ReadVersion(DBusMessage* reply);
// The socket in ConnectToEis's reply, the caller's to close; -1 when it holds none.
[[nodiscard]] int ReadEisSocket(DBusMessage* reply);

// Where a request's Response comes, known before the call is made.
[[nodiscard]] std::string RequestPath(const std::string& uniqueName, const std::string& token);
// The signals a session's owner listens for: added once per connection.
[[nodiscard]] std::vector<std::string> MatchRules();

// The longest text kept from the portal: its handles and tokens are short,
// and its error messages are shown to the user.
inline constexpr std::size_t kLongestText = 1024;

// A signal as far as a session's owner cares. Any client of the bus may send
// one, to everybody or to this connection alone: whose it is, `sender` tells.
struct Signal {
  enum class Kind { Other, Response, SessionClosed, PortalStopped, Disconnected };
  Kind kind = Kind::Other;
  // The sending connection's unique name; empty for what libdbus itself says.
  std::string sender;
  // The request's (Response) or the session's (SessionClosed) object path.
  std::string path;
  // A Response's code and results; a malformed Response reads as code 2.
  std::uint32_t code = 2;
  // A valid object path no longer than kLongestText, or empty: a handle that
  // is not one never reaches a call.
  std::string session;
  std::uint32_t devices = 0;
  // Start's token for the next session's SelectDevices, when it lasts; none
  // when longer than kLongestText.
  std::string restoreToken;
};
[[nodiscard]] Signal ReadSignal(DBusMessage* message);

// An error reply, by kind; its message cut to kLongestText.
[[nodiscard]] Failure ReadError(DBusMessage* reply);
// The unique name of the connection that sent `message`; empty when none.
[[nodiscard]] std::string SenderOf(DBusMessage* message);

}  // namespace quiverly::portal
