#pragma once
// The job registries the shell keeps for the whole run, and the cancel flags they share with
// running jobs. A job polls its flag without a lock; only cancel operations set it.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/poisonable_mutex.h"
#include "core/result.h"

namespace qv {

/// What an operation answers when another task failed while it held a registry lock.
inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

/// Shared by the slot that stores it and the job that polls it; created false.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

CancelFlag make_cancel_flag();
inline bool is_cancelled(const CancelFlag& flag) { return flag && flag->load(); }

using SlotClock = std::chrono::steady_clock;

/// The registry of one kind of job that runs at most once at a time.
struct CancelSlot {
  PoisonableMutex lock;
  CancelFlag current;  // empty when no job runs
  /// When a cancel came that found no job (see cancel_or_remember_job).
  std::optional<SlotClock::time_point> early_cancel{};
  /// When the last job was cleared from the slot.
  std::optional<SlotClock::time_point> last_cleared{};
};

/// How long a cancel that found no job stays meant for a job that begins after it.
inline constexpr std::chrono::milliseconds kEarlyCancelWindow{2000};

/// Stores a fresh flag for a job that starts now, replacing any stored one. On a poisoned lock
/// the flag is returned without being stored (nothing can cancel that job through the slot).
CancelFlag begin_job(CancelSlot& slot);
/// Sets the stored flag and keeps it stored. False when no job is stored or the lock is poisoned.
bool cancel_job(CancelSlot& slot);
/// As cancel_job; when no job is stored, the cancel is remembered for a job that begins within
/// kEarlyCancelWindow (begin_export honours it): the page's commands each run on a thread of their
/// own, so a cancel sent right after an export can be handled before the export takes the slot.
/// A cancel within that window after a job ended is that job's late cancel and is not kept.
bool cancel_or_remember_job(CancelSlot& slot, SlotClock::time_point now = SlotClock::now());
/// Forgets the stored flag, but only when it is still `finished_job`'s own: a newer job that
/// replaced it stays stored and cancellable. Nothing changes on a poisoned lock.
void clear_job(CancelSlot& slot, const CancelFlag& finished_job, SlotClock::time_point now = SlotClock::now());

struct TranscribeRegistry {
  CancelSlot slot;
};

struct ExportRegistry {
  CancelSlot slot;
};

/// Refuses a second export: "An export is already running."; a poisoned lock fails with
/// "export lock: {}". The new flag starts set when a remembered cancel is still in its window;
/// a remembered cancel is used up by the next export either way.
Result<CancelFlag> begin_export(CancelSlot& slot, SlotClock::time_point now = SlotClock::now());

/// The single GPU-runtime install: its cancel slot and, under a separate lock, whether it runs.
struct CudaInstallRegistry {
  CancelSlot cancel;
  Guarded<bool> running;
};

/// The offline translator's install (one runs at a time): the cancel flag of the one running.
struct TranslatorInstallRegistry {
  CancelSlot cancel;
};

/// Running model downloads: model id to the download's cancel flag. A model counts as
/// downloading exactly while its id is present. On a poisoned lock every operation acts as if
/// no download ran.
class DownloadRegistry {
 public:
  std::vector<std::string> active_download_ids();
  bool is_download_registered(const std::string& model_id);
  CancelFlag download_cancel_flag(const std::string& model_id);
  void unregister_download(const std::string& model_id);
  void register_download(const std::string& model_id, CancelFlag flag);
  /// Registers the download unless one of that model is registered, in one hold of the lock,
  /// so two requests delivered at once cannot both start it. True when registered; on a
  /// poisoned lock nothing is stored and the download may run unregistered (true).
  bool try_register_download(const std::string& model_id, CancelFlag flag);

  PoisonableMutex& mutex() { return entries_.mutex(); }

 private:
  Guarded<std::map<std::string, CancelFlag>> entries_;
};

/// Whether a video encoder that FFmpeg lists can really encode on this machine, by FFmpeg path
/// and encoder name, found out once per run (hardware encoders are listed without the hardware).
struct EncoderCheckRegistry {
  Guarded<std::map<std::string, bool>> usable;
};

/// Subtitle font fetches, one at a time: two requests for the same font would otherwise write
/// the same partial file at once.
struct FontRegistry {
  PoisonableMutex fetching;
};

/// What the start-up maintenance found that the user must be told (a settings file that could not
/// be read), kept until the page takes it.
struct StartupNotices {
  Guarded<std::vector<std::string>> texts;
};

/// The recovery draft this running copy of the program writes: claimed on first use and held
/// (through `hold`, a lock other copies see) until the process ends, so that two copies never
/// write or delete each other's draft.
struct RecoverySlot {
  std::string file;
  std::shared_ptr<void> hold;
};

struct RecoveryRegistry {
  Guarded<std::optional<RecoverySlot>> slot;
  /// Drafts of copies that ended without clearing theirs (a crash, a kill), taken over by this
  /// copy while it offers them: no other copy claims or offers them meanwhile.
  Guarded<std::vector<RecoverySlot>> adopted;
};

/// ffprobe's answers (its JSON text) for the files probed lately, newest first, each under the
/// file's identity (device, inode, size and change times), so that an export of the video the
/// editor opened starts without probing it again, while a file written since is probed anew.
struct ProbeCache {
  static constexpr std::size_t kKept = 4;
  struct Answer {
    std::string file_identity;
    std::string ffprobe_json;
  };
  Guarded<std::vector<Answer>> answers;
};

/// The registries, created in this order at start-up and never replaced.
struct Registries {
  DownloadRegistry downloads;
  TranscribeRegistry transcribe;
  CudaInstallRegistry cuda_install;
  ExportRegistry exports;
  EncoderCheckRegistry encoder_checks;
  FontRegistry fonts;
  StartupNotices notices;
  RecoveryRegistry recovery;
  ProbeCache probes;
  TranslatorInstallRegistry translator_install;
};

}  // namespace qv
