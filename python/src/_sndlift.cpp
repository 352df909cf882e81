// The `sndlift._sndlift` extension: the engine's Reader, seen from Python.
//
// This layer does the work that must not run in the interpreter: it opens a
// Reader on a path, a descriptor or a Python file object, and reads frames
// straight into NumPy memory with the GIL released. The soundfile-like face
// (argument conventions, shapes, fill values) is the Python package's.
//
// Locking. A Reader is used by one thread at a time, so each `_Reader` holds
// a mutex around every engine call. The mutex is only ever waited for with
// the GIL released: a thread holding the mutex may need the GIL (a Python
// file object's `readinto` runs inside the engine's read), so waiting for
// the mutex while holding the GIL could deadlock.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sndlift/reader.h"

namespace py = pybind11;

namespace {

using sndlift::SampleFormat;

// Engine texts are bytes (paths in them may be in any encoding): they reach
// Python as UTF-8 with surrogate escapes, which os.fsencode() undoes.
py::str decodeText(const std::string& text) {
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

PyObject* gErrorType = nullptr;  // sndlift.Error, created at module import

// Python's OSError subclasses (FileNotFoundError, PermissionError, ...) and
// for each one made at import that derives from it and from sndlift.Error,
// so that a failure of the operating system is caught by either.
struct OsErrorClass {
    PyObject* builtin;
    PyObject* ours;
};
std::vector<OsErrorClass> gOsErrorClasses;
PyObject* gOsErrorType = nullptr;  // the one for OSError itself: errnos of no subclass

// The exception for an engine failure, raised with the GIL held. Its message
// names the file, as every engine line does. `filename` (the path or the file object's name as the
// caller gave it, None when there is none) becomes its `.filename`. A
// failure of the operating system is the matching OSError subclass, with
// errno, strerror and filename as Python's own I/O gives them.
[[noreturn]] void raiseEngineError(const sndlift::Error& e, const std::string& name, const py::object& filename) {
    const std::string line = e.what();
    if (const int code = e.systemError()) {
        py::object strerror = py::module_::import("os").attr("strerror")(code);
        // Python's OSError picks its subclass from the errno.
        py::handle builtin = py::reinterpret_borrow<py::object>(PyExc_OSError)(code, strerror).get_type();
        PyObject* type = gOsErrorType;
        for (const auto& c : gOsErrorClasses)
            if (c.builtin == builtin.ptr()) type = c.ours;
        // Without a file name, the engine's line (which names the input) tells which one.
        py::object error = filename.is_none()
                               ? py::reinterpret_borrow<py::object>(type)(
                                     code, py::str("{}: {}").format(strerror, decodeText(line)))
                               : py::reinterpret_borrow<py::object>(type)(code, strerror, filename);
        PyErr_SetObject(type, error.ptr());
        throw py::error_already_set();
    }
    py::object error = py::reinterpret_borrow<py::object>(gErrorType)(decodeText(line));
    error.attr("filename") = filename;
    PyErr_SetObject(gErrorType, error.ptr());
    throw py::error_already_set();
}

// The sample formats Python may ask for, named as NumPy names their dtypes.
struct FormatInfo {
    const char* name;
    SampleFormat format;
    std::size_t itemBytes;
};
constexpr FormatInfo kFormats[] = {
    {"int16", SampleFormat::Int16, 2},
    {"int32", SampleFormat::Int32, 4},
    {"float32", SampleFormat::Float32, 4},
    {"float64", SampleFormat::Float64, 8},
};

const FormatInfo& formatNamed(const std::string& name) {
    for (const auto& f : kFormats)
        if (name == f.name) return f;
    throw py::value_error("dtype must be one of 'float64', 'float32', 'int32', 'int16', not '" + name + "'");
}

// What a Python file object shares with the engine's Source callbacks. The
// first exception one of its methods raises is kept and re-raised as it is
// once the engine call returns: a failing file (or KeyboardInterrupt inside
// it) is the caller's matter, not a fault of the SPHERE data.
struct FileState {
    py::object readinto;  // bound method, or None when the object has only `read`
    py::object read;
    py::object seek;      // None when the object cannot seek
    py::object tell;
    std::int64_t base = 0;  // the object's position at open: byte 0 of the SPHERE file
    std::optional<py::error_already_set> error;

    void keep(py::error_already_set&& e) {
        if (!error) error.emplace(std::move(e));
    }
};

// Python objects may only be released with the GIL held; the last owner of a
// FileState may be an engine object destroyed elsewhere.
std::shared_ptr<FileState> makeFileState() {
    return std::shared_ptr<FileState>(new FileState, [](FileState* s) {
        py::gil_scoped_acquire gil;
        delete s;
    });
}

// The file object must not keep a window on the engine's buffer past the call.
void releaseView(py::memoryview& view) {
    try {
        view.attr("release")();
    } catch (py::error_already_set&) {
        // BufferError: the object keeps a view of its own on it, which
        // nothing here can take back.
    }
}

std::ptrdiff_t readFromFile(FileState& st, void* buffer, std::size_t bytes) {
    py::gil_scoped_acquire gil;
    if (st.error) return -1;
    try {
        if (!st.readinto.is_none()) {
            auto view = py::memoryview::from_memory(buffer, static_cast<py::ssize_t>(bytes), false);
            py::object got;
            try {
                got = st.readinto(view);
            } catch (...) {
                releaseView(view);
                throw;
            }
            releaseView(view);
            if (got.is_none()) throw py::value_error("the file object has no data ready (non-blocking)");
            if (!py::isinstance<py::int_>(got)) throw py::type_error("readinto() must return an int");
            const auto n = got.cast<std::ptrdiff_t>();
            if (n < 0 || static_cast<std::size_t>(n) > bytes)
                throw py::value_error("readinto() returned an impossible byte count");
            return n;
        }
        py::object data = st.read(bytes);
        if (data.is_none()) throw py::value_error("the file object has no data ready (non-blocking)");
        if (!PyObject_CheckBuffer(data.ptr()))
            throw py::type_error("the file object's read() must return bytes (open the file in binary mode)");
        py::buffer_info info = py::reinterpret_borrow<py::buffer>(data).request();
        const auto n = static_cast<std::size_t>(info.size * info.itemsize);
        if (n > bytes) throw py::value_error("read() returned more bytes than asked for");
        std::memcpy(buffer, info.ptr, n);
        return static_cast<std::ptrdiff_t>(n);
    } catch (py::error_already_set& e) {
        st.keep(std::move(e));
    } catch (const py::builtin_exception& e) {  // our own complaints, and a result that is no int
        e.set_error();
        st.keep(py::error_already_set());
    }
    return -1;
}

bool seekFile(FileState& st, std::int64_t offset) {
    py::gil_scoped_acquire gil;
    if (st.error || st.seek.is_none()) return false;
    try {
        st.seek(st.base + offset);
        return true;
    } catch (py::error_already_set& e) {
        st.keep(std::move(e));
        return false;
    }
}

std::int64_t sizeOfFile(FileState& st) {
    py::gil_scoped_acquire gil;
    if (st.error || st.seek.is_none()) return -1;
    try {
        const auto here = st.tell().cast<std::int64_t>();
        st.seek(0, 2);
        const auto end = st.tell().cast<std::int64_t>();
        st.seek(here);
        return end - st.base;
    } catch (py::error_already_set& e) {
        st.keep(std::move(e));
    } catch (const py::builtin_exception& e) {  // tell() gave no int
        e.set_error();
        st.keep(py::error_already_set());
    }
    return -1;
}

// Copies channel `channel` of `frames` interleaved frames of `channels`
// samples of `Item` each.
template <class Item>
void pickChannel(const void* from, void* to, std::size_t frames, int channels, int channel) {
    const Item* in = static_cast<const Item*>(from) + channel;
    Item* out = static_cast<Item*>(to);
    for (std::size_t i = 0; i < frames; ++i, in += channels) out[i] = *in;
}

void pickChannel(std::size_t itemBytes, const void* from, void* to, std::size_t frames, int channels,
                 int channel) {
    switch (itemBytes) {
        case 2: pickChannel<std::uint16_t>(from, to, frames, channels, channel); break;
        case 4: pickChannel<std::uint32_t>(from, to, frames, channels, channel); break;
        default: pickChannel<std::uint64_t>(from, to, frames, channels, channel); break;
    }
}

// Frames handed to the engine per call: large enough that the call overhead
// vanishes, small enough that Ctrl-C is noticed within a fraction of a second.
constexpr std::size_t kFramesPerCall = 1 << 18;
// Frames per call when one channel is picked out of several (through a
// scratch buffer that stays in the cache).
constexpr std::size_t kScratchFrames = 1 << 12;
// Frames read aside when the array is full, before it is grown.
constexpr std::size_t kProbeFrames = 4096;
// The first allocation for a read of Shorten data is the header's count,
// but never more than this many bytes: a header may claim far more than the
// file holds. Memory is only committed as it is written, so a guess too
// large costs little; later growth doubles.
constexpr std::size_t kFirstGuessBytes = std::size_t{256} << 20;

class PyReader {
public:
    static std::unique_ptr<PyReader> fromPath(const py::bytes& path, bool seekable, const py::object& filename) {
        const std::string p = path;
        auto self = std::unique_ptr<PyReader>(new PyReader);
        self->filename_ = filename;
        try {
            py::gil_scoped_release nogil;
            self->reader_.emplace(sndlift::Reader::openPath(p));
        } catch (const sndlift::Error& e) {
            raiseEngineError(e, p, filename);
        }
        self->seekableInput_ = seekable;
        self->cacheFacts();
        return self;
    }

    static std::unique_ptr<PyReader> fromFd(int fd, const py::bytes& name, bool seekable) {
        const std::string n = name;
        auto self = std::unique_ptr<PyReader>(new PyReader);
        try {
            py::gil_scoped_release nogil;
            self->reader_.emplace(sndlift::Reader::openFd(fd, n));
        } catch (const sndlift::Error& e) {
            raiseEngineError(e, n, py::none());
        }
        self->seekableInput_ = seekable;
        self->cacheFacts();
        return self;
    }

    static std::unique_ptr<PyReader> fromFile(const py::object& file, const py::bytes& name,
                                              const py::object& filename) {
        const std::string n = name;
        auto st = makeFileState();
        st->readinto = py::getattr(file, "readinto", py::none());
        st->read = py::getattr(file, "read", py::none());
        if (st->readinto.is_none() && st->read.is_none())
            throw py::type_error("file must have a readinto() or read() method");
        bool seekable = false;
        if (py::hasattr(file, "seekable") && py::hasattr(file, "seek") && py::hasattr(file, "tell"))
            seekable = file.attr("seekable")().cast<bool>();
        if (seekable) {
            st->seek = file.attr("seek");
            st->tell = file.attr("tell");
            st->base = st->tell().cast<std::int64_t>();
        } else {
            st->seek = py::none();
        }

        sndlift::Source source;
        source.read = [st](void* buffer, std::size_t bytes) { return readFromFile(*st, buffer, bytes); };
        if (seekable) {
            source.seek = [st](std::int64_t offset) { return seekFile(*st, offset); };
            source.size = [st] { return sizeOfFile(*st); };
        }

        auto self = std::unique_ptr<PyReader>(new PyReader);
        self->file_ = st;
        self->filename_ = filename;
        self->seekableInput_ = seekable;
        try {
            py::gil_scoped_release nogil;
            self->reader_.emplace(sndlift::Reader::openSource(std::move(source), n));
        } catch (const sndlift::Error& e) {
            self->raiseFileError();
            raiseEngineError(e, n, filename);
        }
        self->raiseFileError();
        self->cacheFacts();
        return self;
    }

    ~PyReader() {
        // Destroying the engine object may release the file object.
        py::gil_scoped_release nogil;
        std::lock_guard lock(mutex_);
        py::gil_scoped_acquire gil;
        reader_.reset();
    }

    void close() {
        py::gil_scoped_release nogil;
        std::lock_guard lock(mutex_);
        py::gil_scoped_acquire gil;
        reader_.reset();
        file_.reset();
        open_ = false;
    }

    bool closed() const { return !open_; }

    // Reads up to `frames` frames (all that are left when negative) into a
    // new array of shape (n, channels), or (n, 1) when `channel` picks one.
    py::array read(std::int64_t frames, const std::string& dtype, int channel) {
        const FormatInfo& fmt = formatNamed(dtype);
        const int outChannels = checkChannel(channel);
        const std::size_t frameBytes = fmt.itemBytes * static_cast<std::size_t>(outChannels);
        const std::size_t wanted = frames < 0 ? std::numeric_limits<std::size_t>::max()
                                              : static_cast<std::size_t>(frames);
        Growable buffer(fmt, outChannels);
        std::size_t got = 0;
        engineCall([&](sndlift::Reader& r) {
            std::size_t guess;
            if (!facts_.shorten && seekableInput_) {
                guess = static_cast<std::size_t>(std::max<std::int64_t>(r.frameCount() - r.tell(), 0));
            } else {
                guess = static_cast<std::size_t>(std::max<std::int64_t>(facts_.headerSampleCount - r.tell(), 0));
                guess = std::min(guess, kFirstGuessBytes / frameBytes);
            }
            buffer.reserve(std::max<std::size_t>(std::min(wanted, guess), 1));
            std::vector<unsigned char> probe;
            while (got < wanted) {
                if (got == buffer.capacity()) {
                    // Full. Usually the guess was the count: see whether more
                    // comes before doubling the array.
                    const std::size_t k = std::min(wanted - got, kProbeFrames);
                    probe.resize(k * frameBytes);
                    const std::size_t n = readSome(r, probe.data(), k, fmt, channel);
                    if (n == 0) break;
                    buffer.reserve(std::min(wanted, std::max(got * 2, got + kProbeFrames)));
                    std::memcpy(buffer.at(got), probe.data(), n * frameBytes);
                    got += n;
                    continue;
                }
                const std::size_t n =
                    readSome(r, buffer.at(got), std::min(buffer.capacity() - got, kFramesPerCall), fmt, channel);
                if (n == 0) break;
                got += n;
                checkSignals();
            }
        });
        return buffer.release(got);
    }

    // Reads up to `frames` frames (as many as `out` holds when negative) into
    // `out`, a C-contiguous array of shape (n, channels) or (n, 1); returns
    // how many it read.
    std::int64_t readInto(py::array out, std::int64_t frames, int channel) {
        const int outChannels = checkChannel(channel);
        if (out.ndim() != 2 || out.shape(1) != outChannels)
            throw py::value_error("out must have shape (frames, " + std::to_string(outChannels) + ")");
        if (!(out.flags() & py::array::c_style) || !out.writeable())
            throw py::value_error("out must be a writeable C-contiguous array");
        const FormatInfo& fmt = formatNamed(py::str(out.dtype().attr("name")));
        const auto rows = static_cast<std::size_t>(out.shape(0));
        const std::size_t wanted = frames < 0 ? rows : std::min(rows, static_cast<std::size_t>(frames));
        auto* base = static_cast<unsigned char*>(out.mutable_data());
        const std::size_t frameBytes = fmt.itemBytes * static_cast<std::size_t>(outChannels);
        std::size_t got = 0;
        engineCall([&](sndlift::Reader& r) {
            while (got < wanted) {
                const std::size_t n =
                    readSome(r, base + got * frameBytes, std::min(wanted - got, kFramesPerCall), fmt, channel);
                if (n == 0) break;
                got += n;
                checkSignals();
            }
        });
        return static_cast<std::int64_t>(got);
    }

    std::int64_t tell() {
        std::int64_t at = 0;
        engineCall([&](sndlift::Reader& r) { at = r.tell(); });
        return at;
    }

    std::int64_t seek(std::int64_t frame) {
        std::int64_t at = 0;
        engineCall([&](sndlift::Reader& r) {
            r.seek(std::max<std::int64_t>(frame, 0));
            at = r.tell();
        });
        return at;
    }

    std::int64_t frameCount() {
        std::int64_t n = 0;
        engineCall([&](sndlift::Reader& r) { n = r.frameCount(); });
        return n;
    }

    // Facts, copied at open so that reading them never waits for a read.
    const sndlift::Facts& facts() const { return facts_; }
    py::str name() const { return decodeText(name_); }
    py::tuple warnings() const {
        py::tuple t(warnings_.size());
        for (std::size_t i = 0; i < warnings_.size(); ++i) t[i] = decodeText(warnings_[i]);
        return t;
    }
    py::list fields() const {
        py::list l;
        for (const auto& f : facts_.fields)
            l.append(py::make_tuple(decodeText(f.name), decodeText(f.type), decodeText(f.value)));
        return l;
    }

private:
    PyReader() = default;

    // The array a read of unknown length fills, grown as the data comes.
    // NumPy allocates it (on Linux it asks for transparent huge pages for
    // large blocks, which halves the cost of first touching the memory);
    // growing and the final trim resize it in place where the allocator can.
    // Called with the GIL released; takes it to allocate.
    class Growable {
    public:
        Growable(const FormatInfo& fmt, int channels) : fmt_(fmt), channels_(channels) {}
        std::size_t capacity() const { return capacity_; }
        unsigned char* at(std::size_t frame) {
            return data_ + frame * fmt_.itemBytes * static_cast<std::size_t>(channels_);
        }
        void reserve(std::size_t frames) {
            if (array_ && frames <= capacity_) return;
            py::gil_scoped_acquire gil;
            resize(frames);
        }
        py::array release(std::size_t frames) {  // with the GIL held
            if (frames != capacity_) resize(frames);
            return std::move(*array_);
        }

    private:
        void resize(std::size_t frames) {
            const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(frames), channels_};
            if (!array_)
                array_.emplace(py::dtype(fmt_.name), shape);
            else
                array_->resize(shape, false);  // nothing else refers to it yet
            data_ = static_cast<unsigned char*>(array_->mutable_data());
            capacity_ = frames;
        }

        const FormatInfo& fmt_;
        py::ssize_t channels_;
        std::optional<py::array> array_;
        unsigned char* data_ = nullptr;
        std::size_t capacity_ = 0;
    };

    void cacheFacts() {
        facts_ = reader_->facts();
        name_ = reader_->name();
        warnings_ = reader_->warnings();
        open_ = true;
    }

    // Number of output channels; `channel` is -1 for all of them.
    int checkChannel(int channel) const {
        if (!open_) throw py::value_error("I/O operation on closed file");
        if (channel < -1 || channel >= facts_.channels)
            throw py::value_error("channel " + std::to_string(channel) + " out of range for a file of " +
                                  std::to_string(facts_.channels) + " channel(s)");
        return channel < 0 ? facts_.channels : 1;
    }

    // One engine read of up to `frames` frames, of one channel or all.
    std::size_t readSome(sndlift::Reader& r, void* to, std::size_t frames, const FormatInfo& fmt, int channel) {
        if (channel < 0 || facts_.channels == 1) return r.read(to, frames, fmt.format);
        const std::size_t scratchFrameBytes = fmt.itemBytes * static_cast<std::size_t>(facts_.channels);
        if (scratch_.size() < kScratchFrames * scratchFrameBytes) scratch_.resize(kScratchFrames * scratchFrameBytes);
        std::size_t done = 0;
        auto* out = static_cast<unsigned char*>(to);
        while (done < frames) {
            const std::size_t n = r.read(scratch_.data(), std::min(frames - done, kScratchFrames), fmt.format);
            if (n == 0) break;
            pickChannel(fmt.itemBytes, scratch_.data(), out + done * fmt.itemBytes, n, facts_.channels, channel);
            done += n;
        }
        return done;
    }

    // Runs `work` on the engine with the GIL released and the lock held;
    // an exception a Python file object raised meanwhile wins over the
    // engine's message about the failed read.
    template <class Work>
    void engineCall(Work&& work) {
        if (!open_) throw py::value_error("I/O operation on closed file");
        // A Shorten stream read to its end adds a warning: copied out under
        // the lock, kept with the GIL held (readers of it take only the GIL).
        std::vector<std::string> warnings;
        try {
            py::gil_scoped_release nogil;
            std::lock_guard lock(mutex_);
            if (!reader_) throw py::value_error("I/O operation on closed file");
            work(*reader_);
            warnings = reader_->warnings();
        } catch (const sndlift::Error& e) {
            raiseFileError();
            raiseEngineError(e, name_, filename_);
        }
        warnings_ = std::move(warnings);
        raiseFileError();
    }

    // With the GIL released: lets a pending Ctrl-C end a long read.
    static void checkSignals() {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }

    void raiseFileError() {
        if (file_ && file_->error) {
            py::error_already_set e = std::move(*file_->error);
            file_->error.reset();
            throw e;
        }
    }

    std::mutex mutex_;
    std::optional<sndlift::Reader> reader_;
    std::shared_ptr<FileState> file_;  // the Python file object's callbacks' state, if any
    py::object filename_ = py::none();  // what errors give as `.filename`
    bool seekableInput_ = false;
    bool open_ = false;
    sndlift::Facts facts_;
    std::string name_;
    std::vector<std::string> warnings_;
    std::vector<unsigned char> scratch_;
};

}  // namespace

PYBIND11_MODULE(_sndlift, m) {
    m.doc() = "The engine behind the sndlift package (use the sndlift package, not this module).";

    static py::exception<sndlift::Error> error(m, "Error", PyExc_RuntimeError);
    error.doc() = "A SPHERE file could not be read; the message is the converter's one line about it,\n"
                  "naming the file, and `filename` the file (None when it has no name).";
    error.attr("filename") = py::none();
    gErrorType = error.ptr();
    // One class for each of Python's OSError subclasses, and for OSError,
    // that derives from it and from Error: OSError first, so that its
    // errno, strerror and filename are the ones an instance has.
    py::object builtins = py::module_::import("builtins");
    py::object makeType = builtins.attr("type");
    py::list osErrors;
    for (const char* name :
         {"FileNotFoundError", "PermissionError", "IsADirectoryError", "NotADirectoryError", "FileExistsError",
          "InterruptedError", "BlockingIOError", "TimeoutError", "ConnectionError", "BrokenPipeError",
          "ConnectionAbortedError", "ConnectionRefusedError", "ConnectionResetError", "ChildProcessError",
          "ProcessLookupError", "OSError"}) {
        py::object builtin = builtins.attr(name);
        py::dict body;
        body["__module__"] = "sndlift";
        body["__doc__"] = std::string("A SPHERE file could not be opened or read: Python's ") + name +
                          ", and a sndlift.Error.";
        py::object ours = makeType(name, py::make_tuple(builtin, error), body);
        // Kept for the life of the process, as the module's types are.
        gOsErrorClasses.push_back({builtin.inc_ref().ptr(), ours.inc_ref().ptr()});
        if (std::string(name) == "OSError") gOsErrorType = ours.ptr();
        osErrors.append(ours);
    }
    m.attr("_OS_ERRORS") = py::tuple(osErrors);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const sndlift::Error& e) {
            PyErr_SetObject(gErrorType, decodeText(e.what()).ptr());
        }
    });

    py::class_<PyReader>(m, "_Reader", "An open SPHERE file (internal; see sndlift.SphereFile).")
        .def_static("from_path", &PyReader::fromPath, py::arg("path"), py::arg("seekable"), py::arg("filename"),
                    "Opens the file at `path` (bytes); `seekable` tells whether it is a regular file;\n"
                    "`filename` is its errors' `.filename`.")
        .def_static("from_fd", &PyReader::fromFd, py::arg("fd"), py::arg("name"), py::arg("seekable"),
                    "Reads from the open descriptor `fd`, which stays the caller's.")
        .def_static("from_file", &PyReader::fromFile, py::arg("file"), py::arg("name"), py::arg("filename"),
                    "Reads from a binary file object through its readinto()/read() and, when it is\n"
                    "seekable, seek()/tell(); its position at the call is the file's first byte.\n"
                    "`filename` (its name, or None) is its errors' `.filename`.")
        .def("read", &PyReader::read, py::arg("frames"), py::arg("dtype"), py::arg("channel"),
             "Reads up to `frames` frames (all when negative) into a new (n, channels) array,\n"
             "or (n, 1) with one `channel` (-1: all).")
        .def("read_into", &PyReader::readInto, py::arg("out"), py::arg("frames"), py::arg("channel"),
             "Reads up to `frames` frames (len(out) when negative) into the C-contiguous 2-D\n"
             "array `out`; returns the number of frames read.")
        .def("tell", &PyReader::tell, "Index of the next frame read() delivers.")
        .def("seek", &PyReader::seek, py::arg("frame"),
             "Moves to `frame` (clipped to the end of the data); returns the new position.")
        .def("frame_count", &PyReader::frameCount,
             "The true number of frames (Shorten data is decoded once to count them).")
        .def("close", &PyReader::close, "Releases the file; later calls raise ValueError.")
        .def_property_readonly("closed", &PyReader::closed)
        .def_property_readonly("name", &PyReader::name)
        .def_property_readonly("warnings", &PyReader::warnings)
        .def_property_readonly("fields", &PyReader::fields,
                               "Every header line before end_head as (name, type, value), in order.")
        .def_property_readonly("channels", [](const PyReader& r) { return r.facts().channels; })
        .def_property_readonly("samplerate", [](const PyReader& r) { return r.facts().sampleRate; })
        .def_property_readonly("coding", [](const PyReader& r) { return sndlift::codingName(r.facts().coding); })
        .def_property_readonly("sample_bytes", [](const PyReader& r) { return r.facts().sampleBytes; })
        .def_property_readonly("byte_order", [](const PyReader& r) { return decodeText(r.facts().byteOrder); })
        .def_property_readonly("shorten", [](const PyReader& r) { return r.facts().shorten; })
        .def_property_readonly("header_frames", [](const PyReader& r) { return r.facts().headerSampleCount; })
        .def_property_readonly("header_bytes", [](const PyReader& r) { return r.facts().headerBytes; });
}
