/*
 * Fetches a JSON feed describing a release, compares its version with the running one and turns
 * each outcome, failures included, into an UpdateCheckResult. A check by hand records the time and
 * then asks the feed: load the endpoints, fetch, parse, choose the links. The automatic check
 * reads the saved preferences first and joins that same path only when a check is due. The
 * preferences file is the state the commands share, and they change it through one locked
 * load-and-save helper. Opening a download stands apart: it tests the address against the
 * configured roots and hands it to the system.
 */
#include "shell/update_check.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>
#include <vector>

#include "core/http.h"
#include "core/utf8.h"
#include "core/test_hook.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/url_opener.h"
#include "shell/app_paths.h"
#include "shell/endpoints.h"
#include "shell/state_file.h"

namespace qv {
namespace {

constexpr const char* kCurrentVersion = QUORVANE_VERSION;
constexpr std::chrono::milliseconds kFeedTimeLimit = std::chrono::seconds(20);
// A feed is a few kilobytes; the cap only keeps a broken server from filling memory.
constexpr std::uint64_t kMaxFeedBytes = 16 * 1024 * 1024;
constexpr std::uint64_t kAutoCheckInterval = 21'600;  // six hours
constexpr std::uint64_t kSnoozeLength = 86'400;       // one day

// The feed's names for the two Linux packages, in the places the schema gives them.
constexpr std::string_view kAppImageChannel = "appimage";
constexpr std::string_view kDebChannel = "deb";
constexpr std::string_view kAppImageUrlKey = "appimage_url";
constexpr std::string_view kDebUrlKey = "deb_url";

// ---- test overrides -------------------------------------------------------------------------

TestHook<UpdateCheckOverrides>& override_hook() {
  // Made on first use, so it is ready whatever order the program's static objects are set up in.
  static TestHook<UpdateCheckOverrides> hook;
  return hook;
}

UpdateCheckOverrides current_overrides() { return override_hook().get(); }

// Whole Unix seconds; a clock set before 1970 reads as 0.
std::uint64_t now_unix() {
  // An empty function means no override, and the system clock is read.
  auto clock = current_overrides().clock;
  const auto now = clock ? clock() : std::chrono::system_clock::now();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Cast straight to unsigned, a negative count would become a number near 2^64 and count as later
  // than nearly any snooze.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::chrono::milliseconds feed_time_limit() { return current_overrides().time_limit.value_or(kFeedTimeLimit); }

// Commands may run side by side, and so may two instances: each change holds the file's lock
// from its load to its save, so a snooze and a check never lose one another's change.
template <class Change>
Status change_update_prefs(Change change) {
  // With reason_only the caller gets the bare system text for folder, lock, read and write
  // failures, the same form save_update_prefs gives.
  return change_state_file(update_prefs_file_path(), [&](const std::optional<std::string>& old_bytes) {
    UpdatePrefs prefs;
    if (old_bytes) {
      // Text that does not parse leaves the defaults in place, so the change still goes through
      // and a valid record replaces the file. A file that cannot be read never gets this far:
      // change_state_file stops before calling this function.
      if (auto parsed = parse_update_prefs(*old_bytes)) prefs = *parsed;
    }
    change(prefs);
    return Result<std::string>(format_update_prefs(prefs));
  }, StateErrorText::reason_only);
}

// ---- text -----------------------------------------------------------------------------------

// The characters with Unicode's White_Space property, as UTF-8.
constexpr std::array<std::string_view, 25> kUnicodeWhiteSpace = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

// Answers the byte length of the one white-space character in front, not of the whole run: 1 for a
// space, 2 for U+00A0, 3 for U+3000. The 0 for none is what ends the loop in
// trim_unicode_white_space.
std::size_t leading_white_space(std::string_view text) {
  for (const auto space : kUnicodeWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

// Matching whole byte sequences from the end works because in valid UTF-8 no character's encoding
// is the tail of another's.
std::size_t trailing_white_space(std::string_view text) {
  for (const auto space : kUnicodeWhiteSpace) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  while (const auto size = leading_white_space(text)) text.remove_prefix(size);
  while (const auto size = trailing_white_space(text)) text.remove_suffix(size);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole part of a version text: decimal digits, optionally behind one plus sign, fitting in 64 bits.
std::optional<std::uint64_t> whole_number(std::string_view part) {
  // from_chars takes no plus sign, so it is removed by hand. Only one goes: "+5" gives 5, while
  // "++5" fails the digit test below.
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  for (const char c : part) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Digits alone can still be too many: 18446744073709551616 is one past the largest 64-bit value
  // and gives none.
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// Digits that do not fit in 64 bits: a part too large to read must never be read as 0.
bool overflows(std::string_view digits) {
  // from_chars stops at the first non-digit and reports text without leading digits as an invalid
  // argument, so "" and "x" are not overflows. Digits that are too long count as one even with
  // other text behind them.
  std::uint64_t value = 0;
  return std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc::result_out_of_range;
}

std::string_view leading_digits(std::string_view part) {
  std::size_t digits = 0;
  while (digits < part.size() && is_digit(part[digits])) ++digits;
  return part.substr(0, digits);
}

// The digits a part starts with ("3" of "3-beta"); 0 when there are none.
std::uint64_t leading_number(std::string_view part) {
  // With no digits from_chars leaves the value at 0. It does the same when they do not fit, so the
  // caller must rule that out with overflows() first.
  const std::string_view digits = leading_digits(part);
  std::uint64_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

std::string_view without_v_prefix(std::string_view text) {
  // Trimming comes first so that a "v" behind a space is found. Each lower-case "v" in front then
  // goes ("vv1.2" becomes "1.2"); a capital "V" stays and later makes the major part unreadable.
  text = trim_unicode_white_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

// "0.2.4-rc.1": a hyphen before any build part ("0.2.4+build-5" is a release).
bool is_pre_release(std::string_view version) {
  version = without_v_prefix(version);
  const auto hyphen = version.find('-');
  // Without a plus sign find gives npos, the largest value, so any hyphen lies before it. In
  // "0.2.4-rc.1" the hyphen is at 5 and the test holds; in "0.2.4+build-5" it is at 11, behind the
  // plus at 5, and the test fails.
  return hyphen != std::string_view::npos && hyphen < version.find('+');
}

std::vector<std::string_view> first_three_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  while (parts.size() < 3) {
    const auto stop = text.find('.');
    parts.push_back(text.substr(0, stop));
    if (stop == std::string_view::npos) break;
    text.remove_prefix(stop + 1);
  }
  return parts;
}

// ---- preferences ----------------------------------------------------------------------------

Result<std::uint64_t> prefs_time(const Json& document, std::string_view key) {
  const Json* value = json_find(document, key);
  // An absent key is no error: 0 stands for "no snooze" and "never checked".
  if (value == nullptr) return std::uint64_t{0};
  auto number = json_u64(*value);
  if (!number) return fail("`" + std::string(key) + "`: " + number.error());
  return *number;
}

// ---- feed -----------------------------------------------------------------------------------

// Where a value sits in the feed, for error texts: "channels.appimage.url".
std::string feed_path(std::string_view parent, std::string_view key) {
  return parent.empty() ? std::string(key) : std::string(parent) + "." + std::string(key);
}

// The two layers answer different questions: an error means the value has the wrong type and
// spoils the feed, an empty optional means the key is absent or null.
Result<std::optional<std::string>> feed_text(const Json& object, std::string_view parent, std::string_view key) {
  auto text = json_optional_text(json_find(object, key));
  if (!text) return fail("`" + feed_path(parent, key) + "`: " + text.error());
  return std::move(*text);
}

// An object, or none for an absent key or null.
Result<const Json*> feed_object(const Json& object, std::string_view parent, std::string_view key) {
  // The pointer answered leads into the parsed document, so it may be used only while that
  // document lives.
  const Json* value = json_find(object, key);
  if (value == nullptr || value->is_null()) return static_cast<const Json*>(nullptr);
  if (!value->is_object()) return fail("`" + feed_path(parent, key) + "`: " + type_mismatch(*value, "an object"));
  return value;
}

// A channel that is an object without url or sha256 still counts as present, with both fields
// empty; channel_value then falls back field by field.
Result<std::optional<FeedChannel>> feed_channel(const Json& channels, std::string_view key) {
  auto object = feed_object(channels, "channels", key);
  if (!object) return Error{object.error()};
  if (*object == nullptr) return std::optional<FeedChannel>{};
  const std::string path = feed_path("channels", key);
  FeedChannel channel;
  auto url = feed_text(**object, path, "url");
  if (!url) return Error{url.error()};
  channel.url = std::move(*url);
  auto digest = feed_text(**object, path, "sha256");
  if (!digest) return Error{digest.error()};
  channel.sha256 = std::move(*digest);
  return std::optional<FeedChannel>(std::move(channel));
}

Result<std::optional<FeedChannels>> feed_channels(const Json& feed) {
  // The empty parent makes feed_path name the key alone, "channels", without a leading dot.
  auto object = feed_object(feed, "", "channels");
  if (!object) return Error{object.error()};
  if (*object == nullptr) return std::optional<FeedChannels>{};
  FeedChannels channels;
  auto appimage = feed_channel(**object, kAppImageChannel);
  if (!appimage) return Error{appimage.error()};
  channels.appimage = std::move(*appimage);
  auto deb = feed_channel(**object, kDebChannel);
  if (!deb) return Error{deb.error()};
  channels.deb = std::move(*deb);
  return std::optional<FeedChannels>(std::move(channels));
}

// A channel's value wins by being there, even when it is empty.
std::optional<std::string> channel_value(const std::optional<FeedChannels>& channels,
                                         std::optional<FeedChannel> FeedChannels::*channel,
                                         std::optional<std::string> FeedChannel::*field,
                                         const std::optional<std::string>& fallback) {
  // All three levels must be there: the channels object, the channel in it, and the field. If
  // channels holds only deb with a url "B" and the feed's appimage_url is "A", the AppImage link
  // falls back to "A" while the Debian link is "B".
  if (channels && (*channels).*channel && ((*channels).*channel).value().*field) {
    return ((*channels).*channel).value().*field;
  }
  return fallback;
}

// ---- answers --------------------------------------------------------------------------------

// The feed's text is shown only in part: a broken feed may send a version of any length.
constexpr std::size_t kVersionShown = 40;

std::string unreadable_version_line(std::string_view version) {
  // The cut counts bytes and may split a multi-byte character, so the piece goes through
  // lossy_utf8 before it joins the message. Exactly 40 bytes are shown whole, with no ellipsis.
  std::string shown = lossy_utf8(version.substr(0, kVersionShown));
  if (version.size() > kVersionShown) shown += "\u2026";
  return "The update feed's version \"" + shown + "\" is not a version number, so no update is offered.";
}

// Every answer starts here, so the running version and the feed's address are filled in whatever
// happened, and both flags start out false.
UpdateCheckResult blank_answer(std::string feed_url) {
  UpdateCheckResult result;
  result.current_version = kCurrentVersion;
  result.feed_url = std::move(feed_url);
  return result;
}

UpdateCheckResult check_failed(std::string feed_url, std::string error) {
  UpdateCheckResult result = blank_answer(std::move(feed_url));
  result.error = std::move(error);
  return result;
}

UpdateCheckResult check_skipped(std::string feed_url) {
  UpdateCheckResult result = blank_answer(std::move(feed_url));
  result.skipped_snooze = true;
  return result;
}

// The feed's address for answers that never reach it: the configured one, else the built-in one.
std::string configured_feed_url() {
  auto endpoints = load_endpoints();
  // Endpoints that cannot be loaded are passed over in silence, since a skipped check is not a
  // failure; ask_feed reports the same problem as an error.
  return (endpoints ? *endpoints : default_endpoints()).update_feed_url();
}

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Runs the steps in order and stops at the first that fails, wrapping its text in an answer
// instead of failing itself. Each return moves feed_url away, so nothing may use it afterwards.
UpdateCheckResult ask_feed() {
  auto endpoints = load_endpoints();
  if (!endpoints) return check_failed(default_endpoints().update_feed_url(), endpoints.error());
  std::string feed_url = endpoints->update_feed_url();

  HttpClientOptions options;
  options.time_limit = feed_time_limit();
  options.user_agent = std::string("Quorvane/") + kCurrentVersion;
  options.trust = endpoints->trust;
  auto client = HttpClient::create(std::move(options));
  if (!client) return check_failed(std::move(feed_url), client.error());

  // The request gets a copy of the address, because the answers below still need it.
  const HttpOutcome outcome = client->fetch(HttpRequest{.url = feed_url}, kMaxFeedBytes);
  if (!outcome.response) return check_failed(std::move(feed_url), "Could not reach update server: " + outcome.error);
  if (!outcome.response->success()) {
    return check_failed(std::move(feed_url),
                        "Update feed returned HTTP " + outcome.response->status_text() + " — try again later.");
  }
  // A response may be there although its body did not arrive whole. The status is tested before
  // this, so a broken-off error page is reported by its HTTP status, and a partial body never
  // reaches the parser.
  if (outcome.end != TransferEnd::complete) {
    return check_failed(std::move(feed_url), "Update feed JSON invalid: " + outcome.error);
  }
  auto feed = parse_update_feed(outcome.response->body);
  if (!feed) return check_failed(std::move(feed_url), "Update feed JSON invalid: " + feed.error());
  return update_found(*feed, std::move(feed_url));
}

// Only HTTPS roots count, whatever the endpoints file says: a download page is never opened
// over plain HTTP.
bool is_allowed_download(std::string_view address, const Endpoints& endpoints) {
  for (const auto& root : {endpoints.update_site_root, endpoints.code_host_root}) {
    // The closing slash matters in a prefix test: without it, a root ending in a host name would
    // also match a longer host name that starts the same way. A root that fails either test is
    // skipped, and the other one may still match.
    if (root.starts_with("https://") && root.ends_with('/') && address.starts_with(root)) return true;
  }
  return false;
}

}  // namespace

// ---- preferences ----------------------------------------------------------------------------

std::filesystem::path update_prefs_file_path() { return resolve_app_data_dir() / "update-prefs.json"; }

// All or nothing: one bad value rejects the whole record, so callers never see a mix of read and
// default fields.
Result<UpdatePrefs> parse_update_prefs(std::string_view text) {
  auto document = parse_json_strict(text);
  if (!document) return Error{document.error()};
  if (!document->is_object()) return fail(type_mismatch(*document, "struct UpdatePrefs"));

  UpdatePrefs prefs;
  auto snooze = prefs_time(*document, "snooze_until_unix");
  if (!snooze) return Error{snooze.error()};
  prefs.snooze_until_unix = *snooze;
  auto last_check = prefs_time(*document, "last_check_unix");
  if (!last_check) return Error{last_check.error()};
  prefs.last_check_unix = *last_check;
  // The struct starts with true, which is meant for a missing file; a valid file without the key
  // must read as false. So "{}" gives 0, 0 and false.
  prefs.auto_check = false;
  if (const Json* auto_check = json_find(*document, "auto_check")) {
    auto value = json_bool(*auto_check);
    if (!value) return fail("`auto_check`: " + value.error());
    prefs.auto_check = *value;
  }
  return prefs;
}

// All three keys are written every time. A file that lacked auto_check therefore says false
// outright after its first change, which keeps the meaning it had.
std::string format_update_prefs(const UpdatePrefs& prefs) {
  Json document = Json::object();
  document["snooze_until_unix"] = prefs.snooze_until_unix;
  document["last_check_unix"] = prefs.last_check_unix;
  document["auto_check"] = prefs.auto_check;
  return to_pretty_json(document);
}

// Takes no lock: the file is replaced atomically, so a reader finds the old record or the new one.
// Failure looks the same as the defaults, so a change to the file must start from
// change_update_prefs, not from this answer.
UpdatePrefs load_update_prefs() {
  auto bytes = platform::read_file_bytes(update_prefs_file_path());
  if (!bytes) return {};
  auto prefs = parse_update_prefs(*bytes);
  return prefs ? *prefs : UpdatePrefs{};
}

// Stores exactly the record given, in place of whatever the file holds; change_update_prefs is the
// way to alter one field and keep the others.
Status save_update_prefs(const UpdatePrefs& prefs) {
  const fs::path folder = resolve_app_data_dir();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(error.message());
  if (!fs::is_directory(folder)) return fail(platform::system_error_text(ENOTDIR));
  if (auto written = platform::write_file_atomic(update_prefs_file_path(), format_update_prefs(prefs)); !written) {
    return Error{written.error()};
  }
  return {};
}

// ---- versions -------------------------------------------------------------------------------

std::optional<VersionNumber> parse_version(std::string_view text) {
  const auto parts = first_three_parts(without_v_prefix(text));
  // The major part must be a number as a whole: "1-beta" has no version, whereas "0.2.3-beta"
  // splits into "0", "2" and "3-beta" and reads as 0.2.3.
  const auto major = whole_number(parts[0]);
  if (!major) return std::nullopt;
  VersionNumber version{.major = *major};
  if (parts.size() > 1) {
    const std::string_view minor = parts[1].starts_with('+') ? parts[1].substr(1) : parts[1];
    // whole_number answers none both for stray text and for too many digits, and only stray text
    // may become 0. So "1.2x.3" reads as 1.0.3, while "1.99999999999999999999.0" has no version at
    // all.
    if (overflows(minor) && leading_digits(minor).size() == minor.size()) return std::nullopt;
    version.minor = whole_number(parts[1]).value_or(0);
  }
  if (parts.size() > 2) {
    // Only the digits in front count in the patch, since a suffix such as "-beta" lands here.
    // "rc1" has none and gives 0.
    if (overflows(leading_digits(parts[2]))) return std::nullopt;
    version.patch = leading_number(parts[2]);
  }
  return version;
}

bool is_update_available(std::string_view feed_version, std::string_view current_version) {
  const auto feed = parse_version(feed_version);
  const auto current = parse_version(current_version);
  if (feed && current) {
    const bool feed_pre_release = is_pre_release(feed_version);
    const bool current_pre_release = is_pre_release(current_version);
    // Only a copy that is itself a test version is offered test versions.
    if (feed_pre_release && !current_pre_release) return false;
    // Parts compare as numbers from major to patch, so 0.10.0 is newer than 0.9.9. Suffixes play
    // no part: 0.2.4-rc.1 and 0.2.4-rc.2 tie here, and the next line then offers nothing.
    if (*feed != *current) return *feed > *current;
    return current_pre_release && !feed_pre_release;  // the release of the running pre-release
  }
  // A feed whose version cannot be read tells nothing about newer: a number too long for 64 bits
  // or a stray text must never offer an "update".
  if (current) return false;
  // Reached only when the running version has no number. No order can be told then, so a differing
  // text is the only sign of another release.
  return trim_unicode_white_space(feed_version) != trim_unicode_white_space(current_version) &&
         !feed_version.empty();
}

// ---- feed -----------------------------------------------------------------------------------

Result<UpdateFeed> parse_update_feed(std::string_view text) {
  auto document = parse_json_strict(text);
  if (!document) return Error{document.error()};
  if (!document->is_object()) return fail(type_mismatch(*document, "struct UpdateFeed"));

  UpdateFeed feed;
  // The one required key. Whether its text is a readable version number is not judged here;
  // update_found does that and still answers with the rest of the feed.
  const Json* version = json_find(*document, "version");
  if (version == nullptr) return fail("missing field `version`");
  auto version_text = json_text(*version);
  if (!version_text) return fail("`version`: " + version_text.error());
  feed.version = std::move(*version_text);

  auto notes = feed_text(*document, "", "notes");
  if (!notes) return Error{notes.error()};
  feed.notes = std::move(*notes);
  auto channels = feed_channels(*document);
  if (!channels) return Error{channels.error()};
  feed.channels = std::move(*channels);
  // The top-level links and digest are read even when the channels already give them, so a wrong
  // type here spoils the feed all the same.
  auto appimage_url = feed_text(*document, "", kAppImageUrlKey);
  if (!appimage_url) return Error{appimage_url.error()};
  feed.appimage_url = std::move(*appimage_url);
  auto deb_url = feed_text(*document, "", kDebUrlKey);
  if (!deb_url) return Error{deb_url.error()};
  feed.deb_url = std::move(*deb_url);
  auto digest = feed_text(*document, "", "sha256");
  if (!digest) return Error{digest.error()};
  feed.sha256 = std::move(*digest);
  return feed;
}

// ---- answers --------------------------------------------------------------------------------

void to_json(Json& out, const UpdateCheckResult& result) {
  // All ten keys are written in every answer, with null for a missing text, so the page need not
  // tell an absent key from an empty one.
  out = Json::object();
  out["currentVersion"] = result.current_version;
  out["latestVersion"] = optional_text_json(result.latest_version);
  out["updateAvailable"] = result.update_available;
  out["notes"] = optional_text_json(result.notes);
  out["nsisUrl"] = optional_text_json(result.nsis_url);
  out["msiUrl"] = optional_text_json(result.msi_url);
  out["sha256"] = optional_text_json(result.sha256);
  out["feedUrl"] = result.feed_url;
  out["error"] = optional_text_json(result.error);
  out["skippedSnooze"] = result.skipped_snooze;
}

UpdateCheckResult update_found(const UpdateFeed& feed, std::string feed_url) {
  UpdateCheckResult result = blank_answer(std::move(feed_url));
  result.latest_version = feed.version;
  result.update_available = is_update_available(feed.version, kCurrentVersion);
  // Needed because is_update_available just answers false here, which would look like being up to
  // date. If the running version has no number either, the texts were compared instead and there
  // is nothing to report.
  if (!parse_version(feed.version) && parse_version(kCurrentVersion)) result.error = unreadable_version_line(feed.version);
  result.notes = feed.notes;
  result.nsis_url = channel_value(feed.channels, &FeedChannels::appimage, &FeedChannel::url, feed.appimage_url);
  result.msi_url = channel_value(feed.channels, &FeedChannels::deb, &FeedChannel::url, feed.deb_url);
  // The answer has room for one digest, the AppImage's. The Debian channel's is parsed but not
  // passed on.
  result.sha256 = channel_value(feed.channels, &FeedChannels::appimage, &FeedChannel::sha256, feed.sha256);
  return result;
}

// ---- commands -------------------------------------------------------------------------------

UpdateCheckResult check_for_updates() {
  // Taken before the request, so the six hours run from the start of a check, and one that fails
  // postpones the next automatic check just as a successful one does.
  const std::uint64_t now = now_unix();
  // Recording the time is a courtesy to the automatic check; the user asked for an answer, so a
  // file that cannot be written does not stop the check.
  (void)change_update_prefs([now](UpdatePrefs& prefs) { prefs.last_check_unix = now; });
  return ask_feed();
}

UpdateCheckResult check_for_updates_auto() {
  const UpdatePrefs prefs = load_update_prefs();
  if (!prefs.auto_check) return check_skipped(configured_feed_url());
  const std::uint64_t now = now_unix();
  // The snooze ends at its own second: with now equal to snooze_until_unix the check goes on.
  if (now < prefs.snooze_until_unix) return check_skipped(configured_feed_url());
  // If the clock was set back, the last check lies in the future; the plain unsigned subtraction
  // would wrap to a huge value and make a check due at once.
  const std::uint64_t elapsed = now > prefs.last_check_unix ? now - prefs.last_check_unix : 0;
  // After a check at 1,000,000 the next is due at 1,021,600; one second earlier it is skipped. The
  // test for 0 lets a first check run even when the clock itself reads 0.
  if (prefs.last_check_unix == 0 || elapsed >= kAutoCheckInterval) return check_for_updates();
  return check_skipped(configured_feed_url());
}

Status snooze_update_check() {
  const std::uint64_t now = now_unix();
  const std::uint64_t latest = std::numeric_limits<std::uint64_t>::max();
  // Compares before adding, so the sum cannot wrap round to a time long past. Normally 1,000,000
  // becomes 1,086,400; within a day of the largest value it stays at that value.
  const std::uint64_t until = now > latest - kSnoozeLength ? latest : now + kSnoozeLength;
  return change_update_prefs([until](UpdatePrefs& prefs) { prefs.snooze_until_unix = until; });
}

Status open_update_download(const std::string& url) {
  // The trimmed copy is both tested and opened, so the check and the launch see the same text.
  const std::string address(trim_unicode_white_space(url));
  auto endpoints = load_endpoints();
  // There is no falling back to the built-in endpoints here: without the configured roots there is
  // nothing to test the address against, so nothing opens.
  if (!endpoints) return fail("Could not open download: " + endpoints.error());
  if (!is_allowed_download(address, *endpoints)) return fail("Download URL not allowed.");
  if (auto opened = platform::open_with_default_handler(address); !opened) {
    return fail("Could not open download: " + opened.error());
  }
  return {};
}

void set_update_check_overrides_for_tests(UpdateCheckOverrides overrides) {
  // Swaps the whole record, so a field left empty returns to normal even if an earlier call had
  // set it. The hook is read at each use, so the next clock reading or request already follows it.
  override_hook().set(std::move(overrides));
}

}  // namespace qv
