#pragma once
// The update check: asks the maker's update feed whether a newer release is out, remembers when
// it last asked in update-prefs.json, and opens a release's download page in the browser.
//
// The feed is one JSON object at updates/linux.json on the maker's site (endpoints.h):
//
//   {
//     "version": "0.3.0",                          required text
//     "notes": "...",                              text or null
//     "channels": {                                object or null
//       "appimage": {"url": "...", "sha256": "..."},   the self-contained AppImage
//       "deb": {"url": "...", "sha256": "..."}         the Debian package
//     },
//     "appimage_url": "...", "deb_url": "...", "sha256": "..."   used when no channel gives one
//   }
//
// Absent keys and null mean the same; unknown keys are ignored; a key given twice, a value of the
// wrong type or a missing version makes the whole feed invalid. Digests are passed on, never
// checked here. The answer keeps the page's key names: the AppImage link is `nsisUrl`, the
// Debian package's `msiUrl`, and `sha256` is the AppImage's digest.
//
// The check commands never fail as commands: every outcome is an UpdateCheckResult, a failure
// carrying its text in `error`.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace qv {

/// update-prefs.json. A missing, unreadable or invalid file reads as these defaults; a key missing
/// from a valid file reads as 0, 0 and false.
struct UpdatePrefs {
  std::uint64_t snooze_until_unix = 0;  // automatic checks wait until this Unix second; 0: no snooze
  std::uint64_t last_check_unix = 0;    // when the last feed request started; 0: never
  bool auto_check = true;               // only a hand edit changes it

  bool operator==(const UpdatePrefs&) const = default;
};

std::filesystem::path update_prefs_file_path();
/// The record in `text`, or why it is not one (a key twice, a wrong type, a fraction...).
Result<UpdatePrefs> parse_update_prefs(std::string_view text);
/// The three keys in their fixed order, two-space indent, no line feed at the end.
std::string format_update_prefs(const UpdatePrefs& prefs);
UpdatePrefs load_update_prefs();
/// Creates the application-data folder and replaces the file atomically. The error is the
/// system error's own text.
Status save_update_prefs(const UpdatePrefs& prefs);

/// A version's numeric form: major, minor, patch.
struct VersionNumber {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  auto operator<=>(const VersionNumber&) const = default;
};

/// "v0.3.0", "0.2.3-beta", "1" and " 0.2.3.9 " have one; "V1.0", "" and "x.1" have none, and
/// neither has a version whose major, minor or patch digits do not fit in 64 bits.
std::optional<VersionNumber> parse_version(std::string_view text);
/// Whether `feed_version` is newer than `current_version`: by number when both have one, where a
/// pre-release ("0.2.4-rc.1") is offered only to a running pre-release and a release is newer
/// than its own pre-release; never when only `current_version` has one (the feed's cannot be
/// read); else whenever the texts differ and the feed's is not empty.
bool is_update_available(std::string_view feed_version, std::string_view current_version);

struct FeedChannel {
  std::optional<std::string> url;
  std::optional<std::string> sha256;
};

struct FeedChannels {
  std::optional<FeedChannel> appimage;
  std::optional<FeedChannel> deb;
};

struct UpdateFeed {
  std::string version;
  std::optional<std::string> notes;
  std::optional<FeedChannels> channels;
  std::optional<std::string> appimage_url;
  std::optional<std::string> deb_url;
  std::optional<std::string> sha256;
};

/// The feed in `text`, or the reason it is invalid.
Result<UpdateFeed> parse_update_feed(std::string_view text);

/// The answer of both check commands.
struct UpdateCheckResult {
  std::string current_version;
  std::optional<std::string> latest_version;
  bool update_available = false;
  std::optional<std::string> notes;
  std::optional<std::string> nsis_url;  // the AppImage
  std::optional<std::string> msi_url;   // the Debian package
  std::optional<std::string> sha256;
  std::string feed_url;
  std::optional<std::string> error;
  bool skipped_snooze = false;
};
void to_json(Json& out, const UpdateCheckResult& result);

/// The answer for a feed that was read: the version comparison and the choice of links.
UpdateCheckResult update_found(const UpdateFeed& feed, std::string feed_url);

/// Asks the feed now, whatever the preferences say, after recording the time of asking.
UpdateCheckResult check_for_updates();
/// Asks the feed only when automatic checks are on, not snoozed, and the last check is six
/// hours old or more; otherwise answers the skipped shape without writing anything.
UpdateCheckResult check_for_updates_auto();
/// Keeps automatic checks quiet for one day from now.
Status snooze_update_check();
/// Opens `url` in the browser when it lies under the maker's site or the code host.
Status open_update_download(const std::string& url);

/// What tests replace: the clock (to move through the six-hour rule and the snooze) and the
/// feed request's time limit (to see a slow feed fail without waiting the full 20 seconds).
struct UpdateCheckOverrides {
  std::function<std::chrono::system_clock::time_point()> clock;
  std::optional<std::chrono::milliseconds> time_limit;
};
/// Replaces the clock and time limit for later calls; a default-made value restores both.
void set_update_check_overrides_for_tests(UpdateCheckOverrides overrides);

}  // namespace qv
