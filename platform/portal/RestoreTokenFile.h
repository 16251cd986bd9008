#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quiverly {

// The portal's restore token of the last granted session, kept so that the
// next start is not asked again. A token is single-use: each grant brings the
// one to use next time. The file holds the token alone, on one line; what
// does not read as one (a missing, corrupt or unreadable file) is no token,
// and the next grant's replaces it. The folder it is in is the user's own
// (made for the user alone; one that is a link, another user's, or open to
// other users' writes is not used), since its token stands for the user's
// consent to control the pointer.
class RestoreTokenFile {
 public:
  // What became of a token handed to Write: kept, or why not, in words for
  // the user that name the folder or file.
  struct Stored {
    bool kept = false;
    std::string why;
    explicit operator bool() const { return kept; }
  };

  // Where the token lives: under $XDG_STATE_HOME when that is an absolute
  // path, else under $HOME/.local/state; none without either.
  [[nodiscard]] static std::optional<std::string> PathIn(const char* stateHome, const char* home);
  // PathIn from the environment.
  [[nodiscard]] static std::optional<std::string> DefaultPath();

  // No path: nothing is read or written.
  explicit RestoreTokenFile(std::optional<std::string> path) : path_(std::move(path)) {}

  // The stored token, or an empty one.
  [[nodiscard]] std::string Read() const;
  // Replaces the stored token, readable by the user alone, through a
  // temporary file renamed over it, so that a reader never sees half of
  // one; the temporary files of writes cut off before their rename go.
  // When it could not be stored, the old one may still be there.
  Stored Write(const std::string& token) const;

  // Whether `token` can be kept and sent as it is: printable ASCII, not
  // too long; anything else is not a token the portal gave.
  [[nodiscard]] static bool Plausible(const std::string& token);

 private:
  std::optional<std::string> path_;
};

}  // namespace quiverly
