/*
 * Runs the asf_inspect pass over a Python source and turns its results into Python objects. The
 * whole-input calls open the source, run the pass with the GIL released, raise the error of a
 * failed read, and only then build Python values through Converter. The lazy runs put ObjectFeeder
 * on both sides of the pass: it is the source the pass reads from and the observer the pass
 * reports to, so it can hand gathered records to the Channel between reads. end_of() then maps the
 * pass's outcome to a RunEnd. Built without the pass, the same Python names exist but raise
 * NotImplementedError.
 */
#include "inspect_bridge.h"

#include <pybind11/stl.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>
#include <string>

#include "batch_store.h"
#include "passes.h"
#include "records.h"
#include "source.h"

#if ASF_DEMUX_PY_HAVE_INSPECT
#include "asf_inspect/fields.h"
#include "asf_inspect/inspect.h"
#include "asf_inspect/names.h"
#if ASF_DEMUX_PY_HAVE_JSON
#include "asf_inspect/json.h"
#endif
#endif

namespace py = pybind11;
using namespace pybind11::literals;

namespace asf_demux_py {

#if ASF_DEMUX_PY_HAVE_INSPECT
namespace {

namespace ai = asf_inspect;

// The C++ model, kept beside the dataclasses so that to_json() renders the
// very records the command line renders.
struct NativeModel {
    // Stays default-constructed in an unpickled object, so whoever reads it must look at document
    // first, as to_json() does.
    ai::Model model;
    // An unpickled model holds its document (one line) in place of the model.
    std::optional<std::string> document;
    std::string to_json(int indent) const {
#if ASF_DEMUX_PY_HAVE_JSON
        // The stored document is compact, while the caller may ask for any indent, so it is parsed
        // and dumped again. This calls into Python and needs the GIL.
        if (document) {
            py::module_ json = py::module_::import("json");
            py::object parsed = json.attr("loads")(*document);
            // A negative indent means one line. The separators are given because json.dumps would
            // otherwise put a space after each comma and colon; with them a dict comes out as
            // {"a":1,"b":2}.
            py::object text = indent < 0 ? json.attr("dumps")(parsed, "ensure_ascii"_a = false,
                                                               "separators"_a = py::make_tuple(",", ":"))
                                         : json.attr("dumps")(parsed, "ensure_ascii"_a = false,
                                                               "indent"_a = indent);
            return text.cast<std::string>();
        }
        return ai::to_json(model, indent);
#else
        (void)indent;
        throw std::runtime_error("to_json is not built in this version");
#endif
    }
};

// Model records to asf_demux._model dataclasses, field by field as the
// field tables of model.h give them (the dataclasses are written from the
// same tables).
class Converter {
public:
    // Importing needs the GIL, so a Converter is made only after the block that released it for
    // the pass has ended.
    Converter() : module_(py::module_::import("asf_demux._model")) {}

    py::object conv(bool v) const { return py::bool_(v); }
    py::object conv(uint8_t v) const { return py::int_((unsigned)v); }
    py::object conv(uint16_t v) const { return py::int_(v); }
    py::object conv(uint32_t v) const { return py::int_(v); }
    py::object conv(uint64_t v) const { return py::int_(v); }
    py::object conv(int64_t v) const { return py::int_(v); }
    py::object conv(float v) const { return py::float_(v); }
    py::object conv(double v) const { return py::float_(v); }
    py::object conv(const std::string &v) const {
        // Names from the file may hold bytes that are not UTF-8.
        PyObject *text = PyUnicode_DecodeUTF8(v.data(), (Py_ssize_t)v.size(), "replace");
        if (!text) throw py::error_already_set();
        // The decoder returns a new reference, which is stolen here; borrowing it would leak the
        // string.
        return py::reinterpret_steal<py::object>(text);
    }
    py::object conv(const ai::Guid &g) const { return conv(ai::guid_text(g.data())); }
    py::object conv(const ai::Blob &b) const {
        return cls("Blob")(py::bytes(reinterpret_cast<const char *>(b.bytes.data()), b.bytes.size()),
                           b.size);
    }
    py::object conv(const ai::Text &t) const { return cls("Text")(conv(t.utf8), t.size, t.cut); }
    template <typename Enum, std::enable_if_t<ai::is_named_enum<Enum>::value, int> = 0>
    py::object conv(Enum v) const {
        return py::str(ai::name_of(v));
    }
    template <typename T>
    py::object conv(const std::optional<T> &v) const {
        // An empty optional becomes None, which keeps an absent value apart from one that is
        // present and zero.
        return v ? conv(*v) : py::none();
    }
    template <typename T>
    py::object conv(const std::vector<T> &items) const {
        py::list list;
        for (const T &item : items) list.append(conv(item));
        // The move passes the list's reference on to the returned object instead of counting a
        // second one.
        return std::move(list);
    }
    // A tag's value: the Text, Blob, bool, int or GUID string itself.
    py::object conv(const ai::Value &v) const {
        using Type = ai::Value::Type;
        // The type decides which member is read. With number 1, a boolean gives True, while the
        // types left to the default case give the int 1.
        switch (v.type) {
            case Type::string: return conv(v.text);
            case Type::bytes: return conv(v.bytes);
            case Type::boolean: return py::bool_(v.number != 0);
            case Type::guid: return conv(v.guid);
            default: return conv(v.number);
        }
    }
    template <typename Record, std::enable_if_t<ai::is_record<Record>::value, int> = 0>
    py::object conv(const Record &record) const {
        // visit() calls kw.field() for the fields, and field() calls conv() again, so nested
        // records, lists and optionals convert by recursion. The dataclass must accept the
        // collected names as keywords, or the call in make() fails with a TypeError.
        Keywords kw{*this, {}};
        ai::Fields<Record>::visit(record, kw);
        return make(ai::Fields<Record>::name, kw.dict);
    }
    py::object model(const ai::Model &v, py::object native) const {
        // The top-level record comes through here and not through conv(), since it takes one
        // keyword that the field table does not supply: _native, the holder of the C++ model.
        Keywords kw{*this, {}};
        ai::Fields<ai::Model>::visit(v, kw);
        kw.dict["_native"] = std::move(native);
        return make("Model", kw.dict);
    }

private:
    // The keyword arguments of one dataclass, as Fields<R>::visit hands the
    // fields over.
    struct Keywords {
        // Only a reference, so a Keywords object must not outlive the converter that made it.
        const Converter &converter;
        py::dict dict;
        template <typename T>
        void field(const char *name, const T &v, const char *, const char *) {
            // Once converted, a plain int no longer shows which tag type it came from, so the
            // type's name goes in as a keyword of its own. A record with two Value fields would
            // keep only the later type.
            if constexpr (std::is_same_v<T, ai::Value>) dict["type"] = ai::name_of(v.type);
            dict[ai::python_field_name(name)] = converter.conv(v);
        }
        template <typename T, typename Record>
        void broadcast_field(const char *name, const T &v, const Record &, const char *,
                             const char *) {
            field(name, v, "", "");
        }
        // Derived values are dropped, so they never become constructor keywords.
        template <typename Record>
        void derived(const char *, const Record &, const char *, const char *) {}
    };

    // The dataclasses, looked up once per conversion (by the names' addresses).
    py::object cls(const char *name) const {
        // Pointers are compared, not text. The same name at another address only costs a second
        // lookup and entry, and gives the same class. Since just the pointer is kept, names must
        // outlive the converter; string literals do.
        for (const auto &known : classes_)
            if (known.first == name) return known.second;
        classes_.emplace_back(name, module_.attr(name));
        return classes_.back().second;
    }
    py::object make(const char *name, const py::dict &kw) const {
        // Fields go in by keyword alone. A null result means the constructor raised, and that
        // Python error is passed on as it is.
        PyObject *made = PyObject_Call(cls(name).ptr(), empty_.ptr(), kw.ptr());
        if (!made) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(made);
    }

    py::module_ module_;
    // PyObject_Call needs a tuple even without positional arguments, so one empty tuple serves all
    // the calls.
    py::tuple empty_;
    // Mutable because the const conv() overloads fill it as they meet new classes.
    mutable std::vector<std::pair<const char *, py::object>> classes_;
};

// Leaving out `strict` here means true, whereas the Python functions that take it default to
// false. The timeline and input_size options are not set here; callers that need them set them on
// the result.
ai::Options make_options(uint64_t memory_budget, uint32_t max_text_chars, bool keep_pictures,
                         bool unscramble, bool detect_framing, uint64_t max_media_object,
                         std::size_t read_size, bool header_only = false,
                         uint64_t max_bytes_value = UINT64_MAX, bool strict = true) {
    ai::Options options;
    options.header_only = header_only;
    options.memory_budget = memory_budget;
    options.max_text_chars = max_text_chars;
    options.max_bytes_value = max_bytes_value;
    options.keep_pictures = keep_pictures;
    options.unscramble = unscramble;
    options.detect_framing = detect_framing;
    options.max_media_object = max_media_object;
    options.read_size = read_size;
    // strict: the first failure ends the pass; else damage is read past
    // and listed in Model.recovery.
    options.strict = strict;
    return options;
}

RunEnd end_of(const ai::Model &model, bool cancelled, bool read_failed) {
    using Kind = ai::Outcome::Kind;
    const ai::Outcome &outcome = model.outcome;
    RunEnd end;
    // Damage that was read past leaves the outcome at ok, so recovery has to be looked at before
    // the switch, or such a run would end like an undamaged one. An outcome other than ok goes
    // first, and its offset and condition are reported instead.
    if (outcome.kind == Kind::ok && model.recovery.damaged()) {
        end.kind = RunEnd::Kind::damaged;
        end.message = ai::describe(model.recovery);
        return end;
    }
    end.offset = outcome.offset;
    end.message = ai::describe(outcome);
    end.unit = outcome.unit;
    end.function = outcome.function;
    end.condition = outcome.condition;
    switch (outcome.kind) {
        case Kind::ok: end.kind = RunEnd::Kind::ok; break;
        case Kind::truncated: end.kind = RunEnd::Kind::truncated; break;
        // Without a failed read, an input error is a media object over the limit.
        case Kind::input_error:
            // A cancelled ObjectFeeder::read() returns -1 just as a failing source does, so the
            // pass reports an input error for both. The cancelled flag is therefore tested first.
            end.kind = cancelled     ? RunEnd::Kind::stopped
                       : read_failed ? RunEnd::Kind::input_error
                                     : RunEnd::Kind::limit;
            break;
        case Kind::stopped: end.kind = RunEnd::Kind::stopped; break;
        default:
            end.kind = RunEnd::Kind::format_error;
            end.category = ai::name_of(outcome.kind);
            break;
    }
    return end;
}

// Media objects (or payloads) from the pass, into the channel, joined in the
// batches' arenas (batch_store.h). Batches are handed over before each read,
// as in the payload run.
class ObjectFeeder final : public ai::Observer, public ai::Source {
public:
    // `max_joined`: the pass's bound on the bytes being joined
    // (Options::max_media_object), which bounds their room too.
    ObjectFeeder(asf_demux_py::Source &inner, Channel &channel, const StreamSet &streams,
                 uint64_t max_joined, bool payloads = false, uint64_t max_payload = UINT64_MAX)
        : inner_(inner), channel_(channel), streams_(streams), store_(batch_, arenas_, max_joined),
          payloads_(payloads), max_payload_(max_payload) {}

    // Other streams' objects are not assembled.
    bool wants_bytes(uint8_t stream) const override { return streams_[stream & 127]; }
    // The pass joins objects in the batch's own store, which is what lets media_object() note a
    // position instead of copying.
    ai::ObjectStore *object_store() override { return &store_; }
    bool payload(const ai::Payload &p) override {
        // Returning true means go on, also for what is skipped; false ends the pass. This and
        // media_object() test payloads_ in opposite ways, so one feeder gives out one kind of
        // record. The mask keeps the index below 128: 130 would select entry 2.
        if (!payloads_ || !streams_[p.stream & 127]) return true;
        // A payload of exactly max_payload_ bytes still passes. The flag is needed because the
        // pass learns only that the observer returned false, not why.
        if (p.size > max_payload_) {
            over_limit_ = true;
            return false;
        }
        Record r = record_of(p, p.media_object);
        r.data_start = store_.keep_payload(p.data, p.data ? p.size : 0);
        r.size = p.data ? p.size : 0;
        // add() comes last because it may hand the batch over and change arenas, and data_start
        // holds only for the arena of the batch the record is pushed into.
        return add(r);
    }
    bool media_object(const ai::MediaObject &o) override {
        if (payloads_ || !streams_[o.stream & 127]) return true;
        Record r = record_of(o, o.number);
        r.payloads = o.payloads;
        r.complete = o.complete;
        r.declared_size = o.declared_size;
        r.size = o.data ? (std::size_t)o.size : 0;
        // Where it was joined; else (unscrambled, or joined apart) a copy.
        const std::optional<std::size_t> at = o.data ? store_.keep_object(o.stream, o.data, r.size)
                                                     : std::nullopt;
        // An object without bytes comes here too, with null data and size 0.
        r.data_start = at ? *at : store_.keep_copy(o.data, r.size);
        return add(r);
    }

    // A batch is handed over before a read that may wait, so that its
    // records reach Python at once; over a source that never waits, once
    // full (fewer hand-overs, whatever the read size).
    int64_t read(uint8_t *buffer, std::size_t capacity) override {
        // flush() fails only on cancellation and has then set cancelled_ itself, so both ways of
        // returning -1 here leave the flag set for end_of() and error().
        if (!inner_.never_waits() && !flush()) return -1;
        // Asked before each read, since over a source that never waits the flush above is skipped
        // and a cancellation would go unnoticed until a batch filled up.
        if (channel_.cancelled()) {
            cancelled_ = true;
            return -1;
        }
        return inner_.read(buffer, capacity);
    }
    std::string error() const override { return cancelled_ ? "stopped" : inner_.error(); }

    // Hands the batch over; `wake`: wakes the iterator for it (and for one
    // handed over before without waking it).
    bool flush(bool wake = true) {
        if (batch_.records.empty()) {
            if (wake) channel_.wake();
            return true;
        }
        // The new arena is put into batch_ only after publish(). Set earlier, it would replace the
        // arena that the outgoing records' data_start values refer to.
        std::shared_ptr<Arena> next = store_.hand_over();
        if (!channel_.publish(batch_, wake)) cancelled_ = true;
        batch_.arena = std::move(next);
        return !cancelled_;
    }
    bool cancelled() const { return cancelled_; }
    bool over_limit() const { return over_limit_; }
    // The last record not handed over yet (the input ended after it), if any.
    Record *last() { return batch_.records.empty() ? nullptr : &batch_.records.back(); }

private:
    template <typename Item>
    static Record record_of(const Item &item, uint32_t number) {
        // The number is a parameter because the two item types name it differently: media_object
        // in a payload, number in a media object. The other fields have the same names in both.
        Record r;
        r.stream = item.stream;
        r.key_frame = item.key_frame;
        r.number = number;
        r.time_ms = item.time_ms;
        r.pts_ms = item.pts_ms;
        r.offset = item.offset;
        return r;
    }
    // The record, its bytes kept in the batch's arena; the batch is handed
    // over once full.
    bool add(const Record &r) {
        // The record is pushed before the limits are tested, and its bytes are already in the
        // arena, so a batch may exceed kBatchBytes by up to its last record. Reaching either limit
        // hands it over.
        batch_.records.push_back(r);
        if (batch_.records.size() >= Channel::kBatchRecords || store_.kept() >= Channel::kBatchBytes)
            return flush(false);
        return true;
    }

    // The source and the channel are held by reference and must outlive the feeder; the stream set
    // is a copy.
    asf_demux_py::Source &inner_;
    Channel &channel_;
    StreamSet streams_;
    Batch batch_;
    ArenaPool arenas_;
    // Built from batch_ and arenas_, so it must stay declared after them: members are initialized
    // in order of declaration.
    BatchStore store_;
    const bool payloads_;
    const uint64_t max_payload_;
    bool cancelled_ = false, over_limit_ = false;
};

// The pass's verdict on the whole input, as `asfdemux check` gives it:
// (kind, offset, message, unit, function, condition).
py::tuple check(py::handle source_object, std::size_t read_size) {
    std::unique_ptr<Source> source = open_source(source_object);
    ai::Options options;
    options.strict = true;  // the validator: the first broken rule
    options.timeline = false;
    options.keep_pictures = false;
    options.read_size = read_size;
    ai::Outcome outcome;
    {
        py::gil_scoped_release released;
        outcome = ai::inspect(*source, options).outcome;
    }
    // The source's own exception goes first. An input error that remains after this was found by
    // the pass itself; it is no verdict on the format, so it is raised as OSError instead of being
    // returned.
    if (source->failed()) source->raise_error();
    if (outcome.kind == ai::Outcome::Kind::input_error) {
        PyErr_SetString(PyExc_OSError, ai::describe(outcome).c_str());
        throw py::error_already_set();
    }
    return py::make_tuple(ai::name_of(outcome.kind), outcome.offset, ai::describe(outcome),
                          outcome.unit, outcome.function, outcome.condition);
}

py::object inspect(py::handle source_object, uint64_t memory_budget, uint32_t max_text_chars,
                   bool keep_pictures, bool unscramble, bool detect_framing,
                   std::size_t read_size, bool header_only, uint64_t max_bytes_value,
                   bool strict) {
    std::unique_ptr<Source> source = open_source(source_object);
    auto native = std::make_unique<NativeModel>();
    ai::Options options = make_options(memory_budget, max_text_chars, keep_pictures,
                                       unscramble, detect_framing,
                                       ai::Options().max_media_object, read_size,
                                       header_only, max_bytes_value, strict);
    options.input_size = source->known_size();
    {
        py::gil_scoped_release released;
        native->model = ai::inspect(*source, options);
    }
    if (source->failed()) source->raise_error();
    const ai::Model &model = native->model;
    // From here Python owns the NativeModel. Moving the unique_ptr does not move the object, so
    // `model` stays valid, and holder keeps it alive during the conversion.
    py::object holder = py::cast(std::move(native));
    return Converter().model(model, holder);
}

// Model.tag_values() of a header-only read, without making the rest of the
// model: tags() is then as quick as reading the header.
py::dict tags(py::handle source_object, bool keep_pictures) {
    std::unique_ptr<Source> source = open_source(source_object);
    // Header only, in reads of 16 << 10 = 16384 bytes, with strict left at its default, true.
    ai::Options options = make_options(ai::Options().memory_budget, ai::Options().max_text_chars,
                                       keep_pictures, false, true, ai::Options().max_media_object,
                                       16 << 10, true);
    options.timeline = false;
    ai::Model model;
    {
        py::gil_scoped_release released;
        model = ai::inspect(*source, options);
    }
    if (source->failed()) source->raise_error();
    Converter converter;
    py::dict values;
    std::size_t picture = 0;
    for (const ai::Attribute &a : model.attributes) {
        py::object value = converter.conv(a.value);
        // Pictures are paired with their attributes by order. With two WM/Picture attributes and
        // one entry in model.pictures, the first takes pictures[0].data and the second keeps its
        // own converted value.
        if (a.name == "WM/Picture" && picture < model.pictures.size())
            value = converter.conv(model.pictures[picture++].data);
        py::str name = py::reinterpret_borrow<py::str>(converter.conv(a.name));
        // The result is borrowed, and null stands both for a missing key and for an error, which
        // PyErr_Occurred() tells apart. A repeated name finds the list made for its first value,
        // so two tags of one name give one key with two values in file order.
        PyObject *list = PyDict_GetItemWithError(values.ptr(), name.ptr());
        if (!list) {
            if (PyErr_Occurred()) throw py::error_already_set();
            values[name] = py::list();
            list = PyDict_GetItemWithError(values.ptr(), name.ptr());
        }
        if (PyList_Append(list, value.ptr()) != 0) throw py::error_already_set();
    }
    return values;
}

std::unique_ptr<RecordIterator> media_objects(py::handle source_object, bool unscramble,
                                              bool detect_framing, uint64_t max_media_object,
                                              std::size_t read_size, py::handle streams,
                                              bool strict) {
    // This run uses its model only for end_of(), so the memory budget (1 << 20 = 1048576) and the
    // text limit (64) are small.
    ai::Options options = make_options(1u << 20, 64, false, unscramble, detect_framing,
                                       max_media_object, read_size, false, UINT64_MAX, strict);
    options.timeline = false;
    // The stream set is built now, while the Python handle is valid and the GIL is held. The
    // lambda owns copies of it and of the options, since it can run after this function has
    // returned.
    return std::make_unique<RecordIterator>(
        RecordIterator::Kind::media_object, open_source(source_object),
        [options, wanted = stream_set(streams)](Source &source, Channel &channel) {
            ObjectFeeder feeder(source, channel, wanted, options.max_media_object);
            const ai::Model model = ai::inspect(feeder, options, &feeder);
            // The last batch is seldom full, so its records are still in the feeder when the pass
            // ends; without this flush they would be lost.
            if (!feeder.cancelled()) feeder.flush();
            return end_of(model, feeder.cancelled(), source.failed());
        });
}

}  // namespace

bool payloads_past_damage(Source &source, Channel &channel, std::size_t read_size,
                          uint64_t max_payload, const StreamSet &streams, RunEnd &end) {
    // A payload is no larger than its media object: the objects being joined
    // for the payloads' bytes are bounded alike.
    ai::Options options = make_options(1u << 20, 64, false, false, true, max_payload, read_size,
                                       false, UINT64_MAX, false);
    options.timeline = false;
    ObjectFeeder feeder(source, channel, streams, max_payload, true, max_payload);
    const ai::Model model = ai::inspect(feeder, options, &feeder);
    end = end_of(model, feeder.cancelled(), source.failed());
    // The pass was ended by payload() returning false, which its outcome cannot explain, so kind
    // and message are replaced with the real reason.
    if (feeder.over_limit()) {
        end.kind = RunEnd::Kind::limit;
        end.message = "a payload of more than " + std::to_string(max_payload) + " bytes";
    }
    // A payload the input ended inside comes with the bytes it has.
    Record *last = feeder.last();
    // With 1000 input bytes, a last payload at offset 900 of size 100 reaches the end and is
    // marked, while one ending at 950 stays complete. This must come before the flush, which gives
    // the record away.
    if (last && end.kind == RunEnd::Kind::truncated && last->offset + last->size >= model.input_bytes)
        last->complete = false;
    if (!feeder.cancelled()) feeder.flush();
    return true;
}

void add_inspect_functions(py::module_ &m, std::size_t read_size) {
    const ai::Options defaults;
    // No constructor is bound: instances come from inspect() or from unpickling. The pickled state
    // is a tuple of one string, the model as compact JSON, so pickling fails in a build without
    // JSON, where to_json() throws.
    py::class_<NativeModel>(m, "NativeModel", "The C++ model behind a Model.")
        .def("to_json", &NativeModel::to_json, py::arg("indent") = 2)
        .def(py::pickle([](const NativeModel &m) { return py::make_tuple(m.to_json(-1)); },
                        [](const py::tuple &state) {
                            NativeModel m;
                            m.document = state[0].cast<std::string>();
                            return m;
                        }));
    m.def("check", &check, py::arg("source"), py::arg("read_size") = read_size,
          "The pass's verdict: (kind, offset, message, unit, function, condition).");
    m.def("inspect", &inspect, py::arg("source"), py::arg("memory_budget") = defaults.memory_budget,
          py::arg("max_text_chars") = defaults.max_text_chars,
          py::arg("keep_pictures") = defaults.keep_pictures,
          py::arg("unscramble") = defaults.unscramble,
          py::arg("detect_framing") = defaults.detect_framing, py::arg("read_size") = read_size,
          py::arg("header_only") = false, py::arg("max_bytes_value") = UINT64_MAX,
          py::arg("strict") = false,
          "One inspection pass over the whole input (or its header): the model.");
    m.def("tags", &tags, py::arg("source"), py::arg("keep_pictures") = true,
          "Every tag's values by name, from the header alone.");
    m.def("media_objects", &media_objects, py::arg("source"),
          py::arg("unscramble") = defaults.unscramble,
          py::arg("detect_framing") = defaults.detect_framing,
          py::arg("max_media_object") = defaults.max_media_object, py::arg("read_size") = read_size,
          py::arg("streams") = py::none(), py::arg("strict") = false,
          "Every media object (of the streams given), whole, lazily.");
}

#else

// Leaves `end` and the source untouched, so the caller can still run the library over the same
// source.
bool payloads_past_damage(Source &, Channel &, std::size_t, uint64_t, const StreamSet &, RunEnd &) {
    return false;
}

void add_inspect_functions(py::module_ &m, std::size_t) {
    // Takes any arguments, so that a call with the usual ones reaches this error and not a
    // TypeError about the signature.
    auto missing = [](py::args, py::kwargs) -> py::object {
        PyErr_SetString(PyExc_NotImplementedError,
                        "asf_demux was built without the inspection pass");
        // error_already_set picks up the pending Python error, so the error has to be set before
        // the throw.
        throw py::error_already_set();
    };
    m.def("check", missing);
    m.def("inspect", missing);
    m.def("tags", missing);
    m.def("media_objects", missing);
}

#endif

}  // namespace asf_demux_py
