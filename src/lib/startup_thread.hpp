#pragma once
// Start-up work on a dedicated thread with a large stack: the application context is built there
// while the main thread waits.
#include <pthread.h>

#include <cstring>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/result.hpp"

namespace morvane {

inline constexpr std::size_t STARTUP_STACK_SIZE = 8u * 1024u * 1024u;  // 8 MiB

// How a start-up thread ended when it gave no value.
enum class StartupFailure { ThreadNotCreated, BodyFailed };

struct StartupError {
  StartupFailure kind;
  std::string text;  // the system's error, or what the body threw
};

// Runs `body` on a new thread named `name` whose stack is STARTUP_STACK_SIZE bytes and waits for
// it. Gives the body's value, or how it failed (the thread could not be created, or the body
// threw).
template <class T>
std::expected<T, StartupError> run_on_startup_thread(const char* name, std::function<T()> body) {
  struct Job {
    std::function<T()> body;
    std::optional<T> value;
    std::string error;
    std::string name;
  } job{std::move(body), std::nullopt, {}, name};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int status = pthread_attr_setstacksize(&attributes, STARTUP_STACK_SIZE);
  pthread_t thread{};
  if (status == 0) {
    status = pthread_create(
        &thread, &attributes,
        [](void* raw) -> void* {
          auto* job = static_cast<Job*>(raw);
          pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
          try {
            job->value.emplace(job->body());
          } catch (const std::exception& e) {
            job->error = e.what();
          } catch (...) {
            job->error = "unknown exception";
          }
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attributes);
  if (status != 0) return std::unexpected(StartupError{StartupFailure::ThreadNotCreated, std::strerror(status)});
  pthread_join(thread, nullptr);
  if (!job.value) return std::unexpected(StartupError{StartupFailure::BodyFailed, job.error});
  return std::move(*job.value);
}

// The stack size of the calling thread, in bytes (0 when unknown).
inline std::size_t current_thread_stack_size() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

}  // namespace morvane
