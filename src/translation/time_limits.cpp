/*
 * Keeps the translation time limits in one process-wide hook, which the getter reads and the
 * setter for tests replaces.
 */
#include "translation/time_limits.h"

#include "core/test_hook.h"

namespace qv {
namespace {

TestHook<TranslationTimeLimits>& limits_hook() {
  static TestHook<TranslationTimeLimits> hook;
  return hook;
}

}  // namespace

TranslationTimeLimits translation_time_limits() { return limits_hook().get(); }

void set_translation_time_limits_for_tests(TranslationTimeLimits limits) { limits_hook().set(limits); }

}  // namespace qv
