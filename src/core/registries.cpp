/*
 * Hands out and tracks the cancel flags of running jobs. A begin function stores a shared flag in
 * the slot, a cancel sets it while the job polls its own copy, and clear_job empties the slot
 * afterwards. Slots and the download map are touched only under their lock, and a poisoned lock
 * leaves them unchanged.
 */
#include "core/registries.h"

namespace qv {

CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

CancelFlag begin_job(CancelSlot& slot) {
  CancelFlag flag = make_cancel_flag();
  auto guard = slot.lock.lock();
  if (!guard.poisoned()) slot.current = flag;
  return flag;
}

bool cancel_job(CancelSlot& slot) {
  auto guard = slot.lock.lock();
  if (guard.poisoned() || !slot.current) return false;
  slot.current->store(true, std::memory_order_seq_cst);
  return true;
}

bool cancel_or_remember_job(CancelSlot& slot, SlotClock::time_point now) {
  auto guard = slot.lock.lock();
  if (guard.poisoned()) return false;
  if (slot.current) {
    slot.current->store(true, std::memory_order_seq_cst);
    return true;
  }
  // A job cleared at 10.0 s makes a cancel at 11.5 s count as late, and it is dropped; one at 12.5
  // s is kept for an export beginning by 14.5 s.
  const bool after_an_end = slot.last_cleared && now - *slot.last_cleared <= kEarlyCancelWindow;
  if (!after_an_end) slot.early_cancel = now;
  return false;
}

void clear_job(CancelSlot& slot, const CancelFlag& finished_job, SlotClock::time_point now) {
  auto guard = slot.lock.lock();
  if (guard.poisoned()) return;
  // On a mismatch last_cleared stays as it was too.
  if (slot.current != finished_job) return;
  slot.current.reset();
  slot.last_cleared = now;
}

Result<CancelFlag> begin_export(CancelSlot& slot, SlotClock::time_point now) {
  auto guard = slot.lock.lock();
  if (guard.poisoned()) return fail("export lock: poisoned lock: another task failed inside");
  if (slot.current) return fail("An export is already running.");
  slot.current = make_cancel_flag();
  // Set before the lock is released and the flag returned, so the job sees the cancel at its first
  // poll.
  if (slot.early_cancel && now - *slot.early_cancel <= kEarlyCancelWindow) slot.current->store(true);
  slot.early_cancel.reset();
  return slot.current;
}

std::vector<std::string> DownloadRegistry::active_download_ids() {
  return entries_.with([](auto& entries, bool poisoned) {
    std::vector<std::string> ids;
    if (poisoned) return ids;
    for (const auto& [id, flag] : entries) ids.push_back(id);
    return ids;
  });
}

bool DownloadRegistry::is_download_registered(const std::string& model_id) {
  return entries_.with([&](auto& entries, bool poisoned) { return !poisoned && entries.contains(model_id); });
}

CancelFlag DownloadRegistry::download_cancel_flag(const std::string& model_id) {
  return entries_.with([&](auto& entries, bool poisoned) -> CancelFlag {
    // is_cancelled reads a null flag as not cancelled.
    if (poisoned) return nullptr;
    auto it = entries.find(model_id);
    return it == entries.end() ? nullptr : it->second;
  });
}

void DownloadRegistry::unregister_download(const std::string& model_id) {
  entries_.with([&](auto& entries, bool poisoned) {
    if (!poisoned) entries.erase(model_id);
  });
}

bool DownloadRegistry::try_register_download(const std::string& model_id, CancelFlag flag) {
  return entries_.with([&](auto& entries, bool poisoned) {
    if (poisoned) return true;
    // An existing entry keeps its flag, so the running download stays cancellable;
    // register_download would overwrite it.
    return entries.try_emplace(model_id, std::move(flag)).second;
  });
}

void DownloadRegistry::register_download(const std::string& model_id, CancelFlag flag) {
  entries_.with([&](auto& entries, bool poisoned) {
    if (!poisoned) entries[model_id] = std::move(flag);
  });
}

}  // namespace qv
