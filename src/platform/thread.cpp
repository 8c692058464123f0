/*
 * Runs a job on a pthread built with an explicit stack size and blocks until that job ends; a
 * separate query reads back the stack size of the calling thread.
 */
#include "platform/thread.h"

#include <pthread.h>

#include "platform/paths.h"

namespace qv::platform {

namespace {

// Lives on the stack of run_on_sized_thread, whose join keeps it alive for as long as the new
// thread reads it.
struct ThreadStart {
  std::function<void()> work;
  std::string name;
};

void* thread_main(void* raw) {
  auto* start = static_cast<ThreadStart*>(raw);
  // Linux refuses a name longer than 15 bytes outright, so a longer one is cut to keep its start.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->work();
  return nullptr;
}

// 8388608 gives "8MiB", while 1000 gives "1000 bytes".
std::string size_text(std::size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + "MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

Status run_on_sized_thread(std::size_t stack_bytes, const std::string& name, std::function<void()> work) {
  ThreadStart start{std::move(work), name};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, thread_main, &start);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    return fail("unable to create thread with " + size_text(stack_bytes) + " stack: " + system_error_text(error));
  }
  pthread_join(thread, nullptr);
  return {};
}

std::size_t current_thread_stack_size() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

}  // namespace qv::platform
