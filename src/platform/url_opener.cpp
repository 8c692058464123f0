/*
 * Passes a URI or an absolute path to GIO's default handler lookup. A path first becomes a file
 * URI, text without a scheme is refused before GIO is asked to launch, and failures come back as
 * text. A replacement opener, held in one process-wide hook, bypasses all of this while it is set.
 */
#include "platform/url_opener.h"

#include <gio/gio.h>

#include <memory>
#include <mutex>

#include "core/test_hook.h"

namespace qv::platform {
namespace {

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using OwnedError = std::unique_ptr<GError, GErrorFree>;

struct GCharFree {
  void operator()(gchar* text) const { g_free(text); }
};
using OwnedText = std::unique_ptr<gchar, GCharFree>;

TestHook<DefaultHandlerOpener>& replacement_opener() {
  static TestHook<DefaultHandlerOpener> hook;
  return hook;
}

std::string error_text(const OwnedError& error) {
  return error && error->message ? std::string(error->message) : std::string("unknown error");
}

// GIO opens URIs; a path is turned into its file:// form so both reach the same handler lookup.
Result<std::string> as_uri(const std::string& uri_or_path) {
  if (!uri_or_path.empty() && uri_or_path.front() == '/') {
    GError* raw_error = nullptr;
    OwnedText uri(g_filename_to_uri(uri_or_path.c_str(), nullptr, &raw_error));
    OwnedError error(raw_error);
    if (!uri) return fail(error_text(error));
    return std::string(uri.get());
  }
  OwnedText scheme(g_uri_parse_scheme(uri_or_path.c_str()));
  if (!scheme) return fail("\"" + uri_or_path + "\" is neither an absolute URI nor an absolute path");
  return uri_or_path;
}

Status launch_default_handler(const std::string& uri) {
  GError* raw_error = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error);
  // Owned before the result is looked at, so the error is freed on both ways out.
  OwnedError error(raw_error);
  if (!launched) return fail(error_text(error));
  return {};
}

}  // namespace

Status open_with_default_handler(const std::string& uri_or_path) {
  // The replacement receives the caller's text as given, before any conversion or check.
  if (auto replacement = replacement_opener().get()) return replacement(uri_or_path);
  auto uri = as_uri(uri_or_path);
  if (!uri) return Error{uri.error()};
  return launch_default_handler(*uri);
}

void set_opener_for_tests(DefaultHandlerOpener opener) {
  replacement_opener().set(std::move(opener));
}

}  // namespace qv::platform
