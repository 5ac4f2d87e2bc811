#pragma once
// Every native call that may block releases the interpreter lock first, so
// other Python threads (and the asyncio loop) keep running meanwhile.
#include <pybind11/pybind11.h>

#include <utility>

namespace qor::ffi {

template <class F>
auto call_blocking(F&& f) {
  pybind11::gil_scoped_release release;
  return std::forward<F>(f)();
}

}  // namespace qor::ffi
