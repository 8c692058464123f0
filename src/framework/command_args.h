#pragma once
// How each C++ parameter type of a command reads its JSON argument. The kind of a parameter is
// fixed by its type, so the command table can list every key with its kind.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/app_handle.h"
#include "core/json.h"

namespace qv {

enum class ArgKind {
  Text,
  OptionalText,
  OptionalTextList,
  OptionalNumber,
  U32,
  OptionalU32,
  Boolean,
  OptionalBoolean,
  Object,
};

std::string_view arg_kind_name(ArgKind kind);

/// Reads one argument. `value` is nullptr when the key is absent. Optional kinds read absent
/// and null alike as none; required kinds report a missing key through `missing`.
template <class T, class = void>
struct ArgReader;

template <>
struct ArgReader<std::string> {
  static constexpr ArgKind kind = ArgKind::Text;
  static constexpr bool optional = false;
  static Result<std::string> read(const Json& value) { return json_text(value); }
};

template <>
struct ArgReader<std::uint32_t> {
  static constexpr ArgKind kind = ArgKind::U32;
  static constexpr bool optional = false;
  static Result<std::uint32_t> read(const Json& value) { return json_u32(value); }
};

template <>
struct ArgReader<bool> {
  static constexpr ArgKind kind = ArgKind::Boolean;
  static constexpr bool optional = false;
  static Result<bool> read(const Json& value) { return json_bool(value); }
};

template <>
struct ArgReader<double> {
  static Result<double> read(const Json& value) { return json_number(value); }
};

template <>
struct ArgReader<std::vector<std::string>> {
  static Result<std::vector<std::string>> read(const Json& value) { return json_text_list(value); }
};

/// Record arguments (such as a preferences patch) read themselves.
template <class T>
struct ArgReader<T, std::void_t<decltype(T::from_json_arg(std::declval<const Json&>()))>> {
  static constexpr ArgKind kind = ArgKind::Object;
  static constexpr bool optional = false;
  static Result<T> read(const Json& value) { return T::from_json_arg(value); }
};

template <class T>
struct ArgReader<std::optional<T>> {
  static constexpr ArgKind kind = std::is_same_v<T, std::string>                ? ArgKind::OptionalText
                                  : std::is_same_v<T, std::vector<std::string>> ? ArgKind::OptionalTextList
                                  : std::is_same_v<T, double>                   ? ArgKind::OptionalNumber
                                  : std::is_same_v<T, std::uint32_t>            ? ArgKind::OptionalU32
                                                                                : ArgKind::OptionalBoolean;
  static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<std::string>> ||
                std::is_same_v<T, double> || std::is_same_v<T, std::uint32_t> || std::is_same_v<T, bool>);
  static constexpr bool optional = true;
  static Result<std::optional<T>> read(const Json& value) {
    if (value.is_null()) return std::optional<T>{};
    auto inner = ArgReader<T>::read(value);
    if (!inner) return Error{inner.error()};
    return std::optional<T>(std::move(*inner));
  }
};

/// Parameters that are not read from JSON: the application handle and the registries.
template <class T>
struct ContextArg : std::false_type {};
template <>
struct ContextArg<AppHandle> : std::true_type {
  static AppHandle get(const AppHandle& app) { return app; }
};
template <>
struct ContextArg<DownloadRegistry> : std::true_type {
  static DownloadRegistry& get(const AppHandle& app) { return app.registries().downloads; }
};
template <>
struct ContextArg<TranscribeRegistry> : std::true_type {
  static TranscribeRegistry& get(const AppHandle& app) { return app.registries().transcribe; }
};
template <>
struct ContextArg<CudaInstallRegistry> : std::true_type {
  static CudaInstallRegistry& get(const AppHandle& app) { return app.registries().cuda_install; }
};
template <>
struct ContextArg<ExportRegistry> : std::true_type {
  static ExportRegistry& get(const AppHandle& app) { return app.registries().exports; }
};
template <>
struct ContextArg<EncoderCheckRegistry> : std::true_type {
  static EncoderCheckRegistry& get(const AppHandle& app) { return app.registries().encoder_checks; }
};
template <>
struct ContextArg<FontRegistry> : std::true_type {
  static FontRegistry& get(const AppHandle& app) { return app.registries().fonts; }
};
template <>
struct ContextArg<RecoveryRegistry> : std::true_type {
  static RecoveryRegistry& get(const AppHandle& app) { return app.registries().recovery; }
};
template <>
struct ContextArg<ProbeCache> : std::true_type {
  static ProbeCache& get(const AppHandle& app) { return app.registries().probes; }
};

}  // namespace qv
