#pragma once
// The front end built into the program: every file of the page, stored Brotli-compressed under
// its path key, decompressed once at start and served from memory.
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv {

/// One stored file: its path key ("/index.html", "/assets/index-1a2b.js") and compressed bytes.
struct FrontendAsset {
  std::string_view path;
  std::span<const unsigned char> brotli;
};

/// The embedded front end as the build produced it, with the SHA-256 source expressions of the
/// page's inline scripts (blank entries mean none) and the shell configuration text.
struct FrontendAssetTable {
  std::span<const FrontendAsset> assets;
  std::span<const std::string_view> inline_script_hashes;
  std::string_view shell_config_json;
};

/// The table generated from the front end at build time (defined only in the desktop program).
const FrontendAssetTable& embedded_frontend();

/// The content type served for a path key, by its extension; unknown extensions are served as
/// "application/octet-stream".
std::string_view content_type_for(std::string_view path);

/// The path key a request path asks for: the query and fragment are dropped, percent escapes
/// decoded, and the bare root means the page. Empty when the path is malformed or tries to
/// climb out with "..".
std::string asset_key_for(std::string_view request_path);

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed);

/// A file ready to serve.
struct ServedAsset {
  std::string bytes;
  std::string_view content_type;
};

/// Every asset decompressed once, looked up by request path.
class DecodedFrontend {
 public:
  /// Fails with the first asset that does not decompress, naming its path.
  static Result<DecodedFrontend> decode(const FrontendAssetTable& table);

  /// The asset for a request path, or nullptr when there is none.
  const ServedAsset* find(std::string_view request_path) const;
  std::size_t size() const { return assets_.size(); }

 private:
  std::map<std::string, ServedAsset, std::less<>> assets_;
};

}  // namespace qv
