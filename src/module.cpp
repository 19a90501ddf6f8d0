// The Python boundary: `compress` and `decompress`, nothing else. Every call
// builds what it needs, uses it once and releases it; no C++ exception may
// cross into the interpreter.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/metrics/types.hpp"
#include "core/rehydration_pipeline/types.hpp"
#include "core/utils/unicode.hpp"

namespace {

using namespace plovarine;

PyObject* to_python(const std::string& text) {
  // Our texts are valid UTF-8; "replace" keeps a stray byte from failing the call.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// The index of the first byte from `pos` on that is not ASCII; the size when
// none is. Sixty-four, then sixteen bytes at a time where SSE2 is at hand,
// else eight.
[[gnu::always_inline]] inline std::size_t ascii_run_end(std::string_view text, std::size_t pos) {
  const char* const data = text.data();
#if defined(__SSE2__)
  // A character beyond ASCII is often near (texts with many of them call
  // again after each): one block first.
  if (pos + 16 <= text.size()) {
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos))));
    if (high != 0) return pos + static_cast<std::size_t>(std::countr_zero(high));
    pos += 16;
  }
  // Long ASCII runs (a whole compressed form, as a rule) four blocks at a
  // time; the block that holds the byte is then found below.
  for (; pos + 64 <= text.size(); pos += 64) {
    const auto* block = reinterpret_cast<const __m128i*>(data + pos);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(block), _mm_loadu_si128(block + 1)),
                                     _mm_or_si128(_mm_loadu_si128(block + 2), _mm_loadu_si128(block + 3)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  for (; pos + 16 <= text.size(); pos += 16) {
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos))));
    if (high != 0) return pos + static_cast<std::size_t>(std::countr_zero(high));
  }
#endif
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  for (std::uint64_t word; pos + 8 <= text.size(); pos += 8) {
    std::memcpy(&word, data + pos, 8);
    if ((word & kHighs) != 0) break;
  }
  while (pos < text.size() && static_cast<unsigned char>(data[pos]) < 0x80) ++pos;
  return pos;
}

// Copies the characters of `text` into the code units of a str: ASCII runs
// as they are (into two-byte units sixteen at a time where SSE2 is at hand),
// every other character from `decoded`, in order, in the bytes its shortest
// UTF-8 form takes (the only form valid UTF-8 allows).
template <class Unit>
void fill_units(std::string_view text, const std::vector<char32_t>& decoded, Unit* out) {
  auto next = decoded.begin();
  for (std::size_t pos = 0; pos < text.size();) {
#if defined(__SSE2__)
    if constexpr (sizeof(Unit) == 2) {
      const __m128i zero = _mm_setzero_si128();
      for (; pos + 16 <= text.size(); pos += 16, out += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
        if (_mm_movemask_epi8(bytes) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
      }
    }
#endif
    const std::size_t run = ascii_run_end(text, pos);
    for (; pos < run; ++pos) *out++ = static_cast<unsigned char>(text[pos]);
    if (pos == text.size()) break;
    const char32_t cp = *next++;
    *out++ = static_cast<Unit>(cp);
    pos += cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
}

// A text we wrote (the compressed form, a decompressed text) as a str. It is
// valid UTF-8 as a rule: one pass counts its characters and finds the
// widest, and they are copied into a str of that width (the width the decoder
// would choose), an ASCII text with one copy. A text that is not valid UTF-8
// takes the decoder.
PyObject* str_from_utf8(const std::string& utf8) {
  const std::string_view text(utf8);
  std::size_t count = 0;
  char32_t widest = 0;
  std::vector<char32_t> decoded;  // every character that is not ASCII, in order
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t run = ascii_run_end(text, pos);
    count += run - pos;
    pos = run;
    if (pos == text.size()) break;
    const std::size_t from = pos;
    const char32_t cp = core::utils::unicode::decode_at(text, pos);
    // A malformed sequence reads as U+FFFD of one byte.
    if (cp == U'\uFFFD' && pos - from != 3) return to_python(utf8);
    widest = std::max(widest, cp);
    decoded.push_back(cp);
    ++count;
  }
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(count), widest < 0x80 ? 0x7F : static_cast<Py_UCS4>(widest));
  if (str == nullptr) return nullptr;
  switch (PyUnicode_KIND(str)) {
    case PyUnicode_1BYTE_KIND:
      if (widest < 0x80) {
        std::memcpy(PyUnicode_1BYTE_DATA(str), text.data(), text.size());
      } else {
        fill_units(text, decoded, PyUnicode_1BYTE_DATA(str));
      }
      break;
    case PyUnicode_2BYTE_KIND:
      fill_units(text, decoded, PyUnicode_2BYTE_DATA(str));
      break;
    default:
      fill_units(text, decoded, PyUnicode_4BYTE_DATA(str));
      break;
  }
  return str;
}

// Turns an escaping C++ exception into a Python error.
PyObject* raise_from_exception(const char* prefix) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, fmt::format("{}{}", prefix, e.what()).c_str());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, fmt::format("{}unknown fault", prefix).c_str());
  }
  return nullptr;
}

bool text_argument(PyObject* args, PyObject* kwargs, const char* name, std::string_view& out) {
  static const char* kw_text[] = {"text", nullptr};
  static const char* kw_json[] = {"output_json", nullptr};
  const char** kwlist = std::string_view(name) == "text" ? kw_text : kw_json;
  PyObject* obj = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U", const_cast<char**>(kwlist), &obj)) return false;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) return false;
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

PyObject* py_compress(PyObject*, PyObject* args, PyObject* kwargs) {
  std::string_view input;
  if (!text_argument(args, kwargs, "text", input)) return nullptr;
  try {
    std::string json;
    {
      // The pipeline (dictionary manager, dedup tables) is released before
      // the Python copy is made. The serial roads write their JSON from the
      // manager's entries as they finish; the parallel road writes its JSON
      // chunk by chunk, releasing the rest as it goes.
      core::compression_pipeline::CompressionPipeline pipeline(core::compression_pipeline::PipelineConfig{},
                                                               cli::app::get_plugins(),
                                                               core::metrics::MetricsCollector({}));
      auto written = pipeline.compress_borrowed_json(input);
      if (!written) {
        PyErr_SetString(PyExc_RuntimeError, fmt::format("Compression error: {}", written.error().to_string()).c_str());
        return nullptr;
      }
      json = std::move(*written);
    }
    return str_from_utf8(json);
  } catch (...) {
    return raise_from_exception("Compression error: ");
  }
}

PyObject* py_decompress(PyObject*, PyObject* args, PyObject* kwargs) {
  std::string_view input;
  if (!text_argument(args, kwargs, "output_json", input)) return nullptr;
  try {
    core::compression::FlatTokens tokens;
    auto output = core::compression::from_json_flat(input, tokens);
    if (!output) {
      PyErr_SetString(PyExc_ValueError, fmt::format("Deserialize error: {}", output.error()).c_str());
      return nullptr;
    }
    core::rehydration_pipeline::RehydrationPipeline pipeline(std::move(output->dictionary), cli::app::get_plugins(), true);
    auto text = pipeline.rehydrate_flat(std::move(tokens), output->metadata, 0);
    if (!text) {
      PyErr_SetString(PyExc_RuntimeError, fmt::format("Decompression error: {}", text.error().to_string()).c_str());
      return nullptr;
    }
    return str_from_utf8(*text);
  } catch (...) {
    return raise_from_exception("Decompression error: ");
  }
}

PyMethodDef kMethods[] = {
    {"compress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_compress)),
     METH_VARARGS | METH_KEYWORDS,
     "compress($module, /, text)\n--\n\n"
     "Python 绑定 `compress`：以默认配置构建压缩流水线，对输入文本执行 Token 压缩，并将 `CompressionOutput` "
     "序列化为 JSON 字符串返回。\n"
     "Python 绑定：用完整插件链压缩文本，返回序列化为 JSON 的 `CompressionOutput`。"},
    {"decompress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_decompress)),
     METH_VARARGS | METH_KEYWORDS,
     "decompress($module, /, output_json)\n--\n\n"
     "Python 绑定 `decompress`：解析 `CompressionOutput` JSON，以重水合流水线还原原始文本并返回。\n"
     "Python 绑定：反序列化 JSON 为 `CompressionOutput`，经还原流水线恢复原始文本。"},
    {nullptr, nullptr, 0, nullptr},
};

int exec_module(PyObject* module) {
  PyObject* module_name = PyModule_GetNameObject(module);
  if (module_name == nullptr) return -1;
  // Registered one by one, in order: `compress`, then `decompress`.
  int status = 0;
  for (PyMethodDef* def = kMethods; def->ml_name != nullptr && status == 0; ++def) {
    PyObject* func = PyCFunction_NewEx(def, module, module_name);
    if (func == nullptr || PyModule_AddObject(module, def->ml_name, func) < 0) {
      Py_XDECREF(func);
      status = -1;
    }
  }
  Py_DECREF(module_name);
  return status;
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "plovarine",
    "注册 Python 绑定模块：导出 `compress`/`decompress` 函数。",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_plovarine(void) { return PyModuleDef_Init(&kModule); }
