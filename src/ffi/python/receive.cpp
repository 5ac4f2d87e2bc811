// Receive queues as Python reads them: `PyMessage`, one received message,
// and `PyMessageReceiver`, the asyncio async iterator over a context's queue.
//
// Producers (the runtime's deliveries, on any thread) never take the
// interpreter lock: a waiting reader's wake-up goes to one notifier thread,
// which takes the lock and schedules the reader's step on its own event loop
// with `call_soon_threadsafe`. The step runs on the loop's thread and takes a
// message only if its future still wants one; a cancelled reader takes
// nothing and passes its turn to the next, so no message is lost with it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "ffi/python/areas.h"
#include "ffi/python/binding.h"
#include "ffi/context_runtime/instance_runtime.h"
#include "ffi/python/runtime.h"

namespace qor::ffi::python {
namespace {

using common::ReceivedMessage;
using common::ReceiveQueue;

constexpr std::string_view TARGET = "_qor_core::context";

// Runs work that needs the interpreter lock on a thread of its own, so that
// no producer ever waits for the lock. The thread lives as long as the
// process (the interpreter ends it at exit like any thread that waits for
// the lock); work found while the interpreter finalises is dropped, its
// objects leaked rather than released without the lock.
class Notifier {
 public:
  static Notifier& get() {
    static Notifier* n = new Notifier();  // lives until the process ends
    return *n;
  }

  void post(std::function<void()> work) {
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    work_.push_back(std::move(work));
    cv_.notify_one();
  }

 private:
  static void abandon(std::function<void()> work) {
    // Its captures may hold Python objects: never destroy them without the lock.
    new std::function<void()>(std::move(work));
  }

  void run() {
    for (;;) {
      std::deque<std::function<void()>> batch;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !work_.empty(); });
        batch.swap(work_);
      }
      if (!Py_IsInitialized() || _Py_IsFinalizing()) {
        for (auto& w : batch) abandon(std::move(w));
        continue;
      }
      py::gil_scoped_acquire gil;
      for (auto& w : batch) {
        try {
          w();
        } catch (py::error_already_set& e) {
          e.discard_as_unraisable("_qor_core receive notifier");
        } catch (const std::exception& e) {
          log::error(TARGET, std::string("receive notifier step failed: ") + e.what());
        }
        w = nullptr;  // released with the lock held
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
  std::thread thread_;
};

// Python objects that may be released on a thread without the interpreter
// lock: then they are handed to the notifier, which releases them with it.
class GilSafeRef {
 public:
  GilSafeRef() = default;
  explicit GilSafeRef(py::object o) : obj_(o.release().ptr()) {}
  GilSafeRef(const GilSafeRef&) = delete;
  GilSafeRef& operator=(const GilSafeRef&) = delete;
  ~GilSafeRef() {
    if (!obj_) return;
    if (PyGILState_Check()) {
      Py_DECREF(obj_);
      return;
    }
    PyObject* o = obj_;
    Notifier::get().post([o] { Py_DECREF(o); });
  }
  py::handle get() const { return obj_; }

 private:
  PyObject* obj_ = nullptr;
};

struct PyMessage {
  ReceivedMessage m;
};

std::string timestamp_text(double t) {
  if (std::isfinite(t) && t == std::floor(t) && std::fabs(t) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", t);
    return buf;
  }
  return py::str(py::float_(t));
}

// One waiting `__anext__`: its future, the loop that owns it, and the queue.
struct Waiter : std::enable_shared_from_this<Waiter> {
  Waiter(py::object f, py::object l, std::shared_ptr<ReceiveQueue> q)
      : future(std::move(f)), loop(std::move(l)), queue(std::move(q)) {}
  GilSafeRef future;
  GilSafeRef loop;
  std::shared_ptr<ReceiveQueue> queue;
  std::atomic<std::uint64_t> id{0};

  // Registers with the queue; the wake-up only posts to the notifier.
  void wait() {
    auto self = shared_from_this();
    id = queue->add_waiter([self] {
      Notifier::get().post([self] { self->schedule(); });
    });
  }

  // With the interpreter lock: run `step` on the future's loop.
  void schedule() {
    auto self = shared_from_this();
    py::cpp_function step([self] { self->step(); });
    try {
      loop.get().attr("call_soon_threadsafe")(step);
    } catch (py::error_already_set&) {
      // The loop is closed: nobody will read. The message stays queued.
    }
  }

  // On the loop's thread.
  void step() {
    py::object fut = py::reinterpret_borrow<py::object>(future.get());
    if (fut.attr("done")().cast<bool>()) {
      queue->wake_next();  // cancelled: the next reader takes the message
      return;
    }
    if (auto m = queue->try_pop()) {
      fut.attr("set_result")(py::cast(PyMessage{std::move(*m)}));
      return;
    }
    if (queue->finished()) {
      fut.attr("set_exception")(py::reinterpret_steal<py::object>(PyObject_CallNoArgs(PyExc_StopAsyncIteration)));
      return;
    }
    wait();  // another reader was faster: wait again
  }
};

struct PyMessageReceiver {
  std::shared_ptr<ReceiveQueue> queue;
};

py::object anext(PyMessageReceiver& self) {
  if (!Runtime::get()) {
    PyErr_SetString(PyExc_RuntimeError, RUNTIME_NOT_INITIALISED);
    throw py::error_already_set();
  }
  py::object loop = py::module_::import("asyncio").attr("get_running_loop")();
  py::object fut = loop.attr("create_future")();
  if (auto m = self.queue->try_pop()) {
    fut.attr("set_result")(py::cast(PyMessage{std::move(*m)}));
    return fut;
  }
  if (self.queue->finished()) {
    fut.attr("set_exception")(py::reinterpret_steal<py::object>(PyObject_CallNoArgs(PyExc_StopAsyncIteration)));
    return fut;
  }
  auto w = std::make_shared<Waiter>(fut, loop, self.queue);
  w->wait();
  // A reader that goes away before it was woken leaves the queue at once.
  std::weak_ptr<Waiter> weak = w;
  fut.attr("add_done_callback")(py::cpp_function([weak](py::object f) {
    if (!f.attr("cancelled")().cast<bool>()) return;
    if (auto w = weak.lock()) w->queue->remove_waiter(w->id.load());
  }));
  return fut;
}

}  // namespace

py::object open_receiver(PyBridgeInstance& self, const std::string& context_id) {
  auto q = self.ffi_states.open_receive_queue(context_id);
  if (!q) {
    PyErr_SetString(PyExc_RuntimeError, q.error().to_string().c_str());
    throw py::error_already_set();
  }
  return py::cast(PyMessageReceiver{*q});
}

void register_receive(py::module_& m) {
  py::class_<PyMessage> msg(m, "PyMessage", "One message received in a context.");
  msg.def_property_readonly("sender_did", [](const PyMessage& p) { return p.m.sender_did; },
                            "The sender's DID, or \"qor:system\" for system messages.");
  msg.def_property_readonly(
      "payload",
      [](const PyMessage& p) {
        return py::bytes(reinterpret_cast<const char*>(p.m.payload.data()), p.m.payload.size());
      },
      "The message body.");
  msg.def_property_readonly("context_id", [](const PyMessage& p) { return p.m.context_id; },
                            "The context id (64 lower-case hex characters).");
  msg.def_property_readonly("timestamp", [](const PyMessage& p) { return p.m.timestamp; },
                            "Seconds since the Unix epoch.");
  msg.def("__repr__", [](const PyMessage& p) {
    return "PyMessage(sender_did='" + p.m.sender_did + "', context_id='" + p.m.context_id +
           "', timestamp=" + timestamp_text(p.m.timestamp) + ")";
  });
  add_public(m, "PyMessage", msg);

  py::class_<PyMessageReceiver> rx(m, "PyMessageReceiver",
                                   "The messages of one context's receive queue, read with `async for`.");
  rx.def("__aiter__", [](py::object self) { return self; });
  rx.def("__anext__", &anext);
  add_public(m, "PyMessageReceiver", rx);
}

void register_receive_testing(py::module_& t) {
  t.def("register_context",
        [](std::shared_ptr<PyBridgeInstance> self, const std::string& context_id, const std::string& local_did,
           std::vector<std::string> ceiling) {
          if (auto r = self->ffi_states.register_context(context_id, local_did, ceiling); !r) raise(r.error());
        },
        py::arg("qor"), py::arg("context_id"), py::arg("local_did"), py::arg("ceiling") = std::vector<std::string>{});
  t.def("open_receiver", [](std::shared_ptr<PyBridgeInstance> self, const std::string& context_id) {
    return open_receiver(*self, context_id);
  });
  t.def("close_receive_channel", [](std::shared_ptr<PyBridgeInstance> self, const std::string& context_id) {
    if (auto r = self->ffi_states.close_receive_channel(context_id); !r) raise(r.error());
  });
  t.def("remove_context", [](std::shared_ptr<PyBridgeInstance> self, const std::string& context_id) {
    bool had = self->ffi_states.contains(context_id);
    self->remove_context(context_id);
    return had;
  });
  // Delivers from a thread of its own that never takes the interpreter lock,
  // as the runtime does; returns each delivery's error text or None.
  t.def(
      "deliver",
      [](std::shared_ptr<PyBridgeInstance> self, const std::string& context_id, const std::string& sender,
         std::vector<py::bytes> payloads, double timestamp, int delay_ms) {
        std::vector<util::Bytes> bodies;
        for (const auto& p : payloads) {
          std::string s = p;
          bodies.emplace_back(s.begin(), s.end());
        }
        std::vector<std::optional<std::string>> out(bodies.size());
        auto work = [self, context_id, sender, timestamp, delay_ms, bodies = std::move(bodies)](
                        std::vector<std::optional<std::string>>* results) mutable {
          if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
          for (std::size_t i = 0; i < bodies.size(); ++i) {
            auto r = self->deliver(context_id, sender, std::move(bodies[i]), timestamp);
            if (results && !r) (*results)[i] = r.error().message();
          }
        };
        if (delay_ms > 0) {
          // In the background: the caller goes on to wait for the messages.
          std::thread(std::move(work), nullptr).detach();
          return out;
        }
        {
          py::gil_scoped_release release;
          std::thread(std::move(work), &out).join();
        }
        return out;
      },
      py::arg("qor"), py::arg("context_id"), py::arg("sender"), py::arg("payloads"), py::arg("timestamp") = 0.0,
      py::arg("delay_ms") = 0);
  // Delivers on a runtime worker through the instance runtime's delivery
  // sink, the road the context handlers take.
  t.def("deliver_on_runtime", [](std::shared_ptr<PyBridgeInstance> self, const std::string& context_id,
                                 const std::string& sender, py::bytes payload, double timestamp) -> py::object {
    std::string body = payload;
    auto* rt = Runtime::get();
    if (!rt) raise(QorPyError::context(RUNTIME_NOT_INITIALISED));
    std::optional<std::string> error;
    {
      py::gil_scoped_release release;
      auto built = self->context_runtime();
      if (!built) {
        error = built.error().message();
      } else {
        auto ir = *built;
        rt->run([&] {
          auto r = ir->deliver(context_id, sender, util::Bytes(body.begin(), body.end()), timestamp);
          if (!r) error = r.error();
          return 0;
        });
      }
    }
    if (error) return py::str(*error);
    return py::none();
  });
  t.def("queue_size", [](std::shared_ptr<PyBridgeInstance> self, const std::string& context_id) -> py::object {
    auto h = self->ffi_states.clone_handles(context_id);
    if (!h) return py::none();
    return py::int_(h.receiver->size());
  });
}

}  // namespace qor::ffi::python
