#pragma once
// The command interface between the page and the back end. Every command is a plain function;
// the table binds it once to its name and the JSON keys of its parameters, in order. Parameters
// of type AppHandle or a registry are not read from JSON: they are handed in by the dispatcher.
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/command_args.h"

namespace qv {

/// One request as the shell hands it over. `args` is the JSON value of the arguments; when the
/// page sent a raw byte body instead, `bytes_payload` is set and `args` is empty.
struct Request {
  std::string command;
  Json args = Json::object();
  bool bytes_payload = false;
};

/// The answer of one request: resolved with a JSON value, or rejected with a JSON string.
struct Reply {
  bool ok = true;
  Json value;
  static Reply resolve(Json value) { return Reply{true, std::move(value)}; }
  static Reply reject(std::string text) { return Reply{false, Json(std::move(text))}; }
};

enum class Runs { Inline, OnBlockingPool };

struct ArgInfo {
  std::string key;
  ArgKind kind;
};

struct CommandEntry {
  std::string name;
  std::vector<ArgInfo> args;
  Runs runs = Runs::Inline;
  std::function<Reply(const Request&, const AppHandle&)> run;
};

std::string argument_error(std::string_view key, std::string_view command, std::string_view reason);

namespace binding {

template <class T>
inline constexpr bool is_context_v = ContextArg<std::remove_cvref_t<T>>::value;

template <class P>
using Stored = std::conditional_t<std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>,
                                  std::reference_wrapper<std::remove_reference_t<P>>, std::remove_cvref_t<P>>;

template <class T>
Result<T> read_argument(const std::string& command, const std::string& key, const Request& request) {
  if (request.bytes_payload) {
    return fail(argument_error(key, command,
                               "command " + command + " expected a value for key " + key +
                                   " but the IPC call used a bytes payload"));
  }
  const Json* value = json_find(request.args, key);
  if (value == nullptr) {
    if constexpr (ArgReader<T>::optional) {
      return T{};
    } else {
      return fail(argument_error(key, command, "command " + command + " missing required key " + key));
    }
  }
  auto read = ArgReader<T>::read(*value);
  if (!read) return fail(argument_error(key, command, read.error()));
  return read;
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class T>
Reply resolve_value(T&& value) {
  try {
    return Reply::resolve(Json(std::forward<T>(value)));
  } catch (const std::exception& error) {
    return Reply::reject(error.what());
  }
}

template <class R>
Reply to_reply(R&& outcome) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (IsResult<Plain>::value) {
    if (!outcome) return Reply::reject(outcome.error());
    if constexpr (std::is_same_v<Plain, Result<void>>) {
      return Reply::resolve(nullptr);
    } else {
      return resolve_value(std::move(*outcome));
    }
  } else {
    return resolve_value(std::forward<R>(outcome));
  }
}

template <class T>
T& unwrap(std::reference_wrapper<T> value) {
  return value.get();
}
template <class T>
T& unwrap(T& value) {
  return value;
}

template <class R, class... P>
Reply call_bound(R (*function)(P...), const std::string& command, const std::vector<std::string>& keys,
                 const Request& request, const AppHandle& app) {
  std::tuple<std::optional<Stored<P>>...> values;
  std::optional<std::string> error;
  std::size_t next_key = 0;

  // Arguments are taken in order; the first that fails ends the command before any work.
  [[maybe_unused]] auto take = [&]<std::size_t I>() {
    using Param = std::tuple_element_t<I, std::tuple<P...>>;
    using T = std::remove_cvref_t<Param>;
    if (error) return;
    if constexpr (is_context_v<Param>) {
      std::get<I>(values).emplace(ContextArg<T>::get(app));
    } else {
      auto read = read_argument<T>(command, keys[next_key++], request);
      if (!read) {
        error = read.error();
      } else {
        std::get<I>(values).emplace(std::move(*read));
      }
    }
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) { (take.template operator()<I>(), ...); }(
      std::index_sequence_for<P...>{});
  if (error) return Reply::reject(*error);

  auto call = [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
    return function(static_cast<P>(unwrap(*std::get<I>(values)))...);
  };
  if constexpr (std::is_void_v<R>) {
    call(std::index_sequence_for<P...>{});
    return Reply::resolve(nullptr);
  } else {
    return to_reply(call(std::index_sequence_for<P...>{}));
  }
}

}  // namespace binding

class CommandTable {
 public:
  /// Binds `function` to `name`. `keys` names the JSON parameters in order; the count must match.
  template <class R, class... P>
  void add(std::string name, R (*function)(P...), std::vector<std::string> keys = {}, Runs runs = Runs::Inline) {
    std::vector<ArgInfo> args;
    std::size_t next_key = 0;
    [[maybe_unused]] auto describe = [&]<class Param>() {
      if constexpr (!binding::is_context_v<Param>) {
        if (next_key >= keys.size()) throw std::logic_error("command " + name + " has more parameters than keys");
        args.push_back({keys[next_key++], ArgReader<std::remove_cvref_t<Param>>::kind});
      }
    };
    (describe.template operator()<P>(), ...);
    if (next_key != keys.size()) throw std::logic_error("command " + name + " has more keys than parameters");
    if (index_.contains(name)) throw std::logic_error("command " + name + " is bound twice");

    index_.emplace(name, entries_.size());
    entries_.push_back(CommandEntry{
        name, std::move(args), runs,
        [function, name, keys = std::move(keys)](const Request& request, const AppHandle& app) {
          return binding::call_bound(function, name, keys, request, app);
        }});
  }

  const CommandEntry* find(std::string_view name) const;
  const std::vector<CommandEntry>& entries() const { return entries_; }

 private:
  std::vector<CommandEntry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace qv
