#pragma once
// Every address on the internet that Quorvane talks to, in one table.
//
// Each entry has a public default. One override file can replace any of them: a JSON object whose
// path is given by the environment variable QUORVANE_ENDPOINTS_FILE, read strictly (no key twice,
// no unknown key, texts only where texts belong). Tests use it to point everything at a server
// on 127.0.0.1; docs/endpoints.md describes the file for people.
//
// Keys of the override file (all optional):
//   model_hub_base              "https://huggingface.co/"   recognition model files (catalogue URLs
//                                                           start with it; the mirror choice rewrites it)
//   model_mirror_base           "https://hf-mirror.com/"    the Asia-Pacific mirror of the model hub
//   code_host_root              "https://github.com/"       the code-hosting root the update dialog
//                                                           may open
//   gpu_build_proxy_prefix      "https://ghfast.top/"       the download proxy named in the hints of
//                                                           the proxied GPU builds
//   vad_model_url               the voice-activity model file (silero_vad.onnx) on the code host
//   font_cdn_base               "https://cdn.jsdelivr.net/" the public font CDN
//   web_font_css_base           "https://fonts.googleapis.com/"  the web-font service whose css2
//                                                           stylesheets the style preview loads
//   web_font_files_base         "https://fonts.gstatic.com/" where those stylesheets' font files live
//                               (the page's policy allows styles and fonts from these two origins)
//   update_site_root            "https://quorvane.app/"     the maker's site: serves the update feed
//                                                           at updates/linux.json and is the download
//                                                           root the update dialog may open
//   translator_model_base       the model-hub folder of the Chinese-to-English translator model
//                               (no trailing slash: a file is base + "/" + name)
//   translator_runtime_url      a translator runtime archive (a ZIP holding ct2-translate for
//                               Linux x86-64), used only where no translator program was built
//                               with the application; empty by default
//   translator_runtime_sha256   the SHA-256 of ct2-translate inside that archive (64 hex digits)
//   translator_model_files      {"model.bin": {"size": N, "sha256": "..."}, ...}: the pinned size
//                               and digest of each model file; a file without a pin is fetched
//                               over HTTPS only and kept only once a test translation succeeds
//   mymemory_url                "https://api.mymemory.translated.net/get"
//   gpu_builds                  {}                          the GPU builds of the recogniser offered
//                               for install: source id -> {"url", "expected_bytes", "size_label",
//                               "sha256"}, all four required. A source without an entry is not
//                               offered; no build is configured by default
//   allow_loopback_http         boolean, default false: let clients use plain HTTP to 127.0.0.1
//   extra_ca_file               text, default none: a PEM file of certificate authorities trusted
//                               in addition to the system store (a test server's certificate)
//
// Bases and roots end with "/"; the paths the features add never start with one. The LibreTranslate
// server is not here: its address is the user's QUORVANE_LIBRETRANSLATE_URL.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/result.h"

namespace qv {

inline constexpr const char* kEndpointsFileVariable = "QUORVANE_ENDPOINTS_FILE";

/// Where one GPU build of the recogniser is downloaded from and what it must be.
struct GpuBuildSetting {
  std::string url;
  std::uint64_t expected_bytes = 0;
  std::string size_label;
  /// Checked before anything of the download is used; a value that is not 64 hexadecimal
  /// digits makes the build unusable.
  std::string sha256;
};

/// What a downloaded file must be: its exact size and SHA-256 (lower-case hexadecimal).
struct PinnedFile {
  std::uint64_t size = 0;
  std::string sha256;
};

struct Endpoints {
  std::string model_hub_base;
  std::string model_mirror_base;
  std::string code_host_root;
  std::string gpu_build_proxy_prefix;
  std::string vad_model_url;
  std::string font_cdn_base;
  std::string web_font_css_base;
  std::string web_font_files_base;
  std::string update_site_root;
  std::string translator_model_base;
  std::string translator_runtime_url;  // empty: no build for this system is published
  std::string translator_runtime_sha256;
  std::map<std::string, PinnedFile> translator_model_files;
  std::string mymemory_url;
  /// The configured GPU builds by source id.
  std::map<std::string, GpuBuildSetting> gpu_builds;
  /// What clients built for these endpoints may trust besides the public web; empty by default.
  HttpTrust trust;

  /// The update feed: "updates/linux.json" on the maker's site.
  std::string update_feed_url() const;
};

/// The host name of a web address ("https://ghfast.top/x" gives "ghfast.top").
std::string host_of(std::string_view address);

/// The built-in public addresses, with no extra trust.
Endpoints default_endpoints();

/// The override file's keys, in the order documented above.
std::vector<std::string_view> endpoint_override_keys();

/// The defaults with the overrides of `json_text` applied. `source` names the file in errors.
Result<Endpoints> endpoints_with_overrides(std::string_view json_text, std::string_view source);

/// The defaults, or the defaults with the override file applied when QUORVANE_ENDPOINTS_FILE is
/// set and not blank. Each network operation loads the table afresh, just before it builds its
/// client (with `trust` from the table). A file that cannot be read or is invalid is an error, never silently
/// ignored: a test that meant to stay on 127.0.0.1 must not fall through to the internet.
Result<Endpoints> load_endpoints();

}  // namespace qv
