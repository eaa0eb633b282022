/*
 * Builds two Python types that share one C struct, one set of getters and one slot list, and
 * differ in their field table and in which type pointer they match. add_record_types has to run
 * first, because new_record allocates from the two pointers it fills. new_record copies the
 * numbers out of a Record and keeps either a base view or finished data; get_data turns the first
 * into the second on demand, and pickling and comparison go through it as well. A pickled record
 * comes back through _record, which calls new_record with its data already made.
 */
#include "record_type.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <optional>

namespace asf_demux_py {
namespace {

// One layout serves both types, so a Payload also carries payloads and declared_size though its
// field table does not show them. The record owns a reference to whichever of base and data is
// set; start has a meaning only while base is. The has_ flags tell an absent value from a real 0.
struct RecordObject {
    PyObject_HEAD
    PyObject *base;  // memoryview the data is a slice of, until data is made
    PyObject *data;
    Py_ssize_t start, size;
    uint64_t offset;
    int64_t pts_ms;
    uint32_t time_ms, number, payloads, declared_size;
    uint8_t stream, key_frame, has_time, complete, has_declared_size;
};

// Null until add_record_types runs, then each holds its own reference to the type. Comparing
// Py_TYPE(self) with media_object_type is how the shared functions tell the two kinds apart.
PyTypeObject *payload_type = nullptr;
PyTypeObject *media_object_type = nullptr;

RecordObject *as_record(PyObject *self) { return reinterpret_cast<RecordObject *>(self); }

// A new reference, returned: the 3.10 API for it is not in 3.9, which the package supports.
PyObject *new_ref(PyObject *object) {
    Py_INCREF(object);
    return object;
}

// Slices base once and keeps the result, so later reads return the same memoryview object. With
// start 100 and size 20 the slice is [100, 120). The slice itself keeps the underlying buffer
// alive, so base can be dropped; if slicing fails, base stays and a later read can try again.
PyObject *get_data(PyObject *self, void *) {
    RecordObject *r = as_record(self);
    if (!r->data) {
        r->data = PySequence_GetSlice(r->base, r->start, r->start + r->size);
        if (!r->data) return nullptr;
        Py_CLEAR(r->base);
    }
    return new_ref(r->data);
}
PyObject *get_stream(PyObject *self, void *) { return PyLong_FromLong(as_record(self)->stream); }
PyObject *get_key_frame(PyObject *self, void *) { return PyBool_FromLong(as_record(self)->key_frame); }
PyObject *get_number(PyObject *self, void *) {
    return PyLong_FromUnsignedLong(as_record(self)->number);
}
// A time of 0 with has_time set gives 0; None comes only from the flag.
PyObject *get_time(PyObject *self, void *) {
    RecordObject *r = as_record(self);
    return r->has_time ? PyLong_FromUnsignedLong(r->time_ms) : new_ref(Py_None);
}
// Depends on has_time too, having no flag of its own: time_ms and pts_ms are both numbers or both
// None.
PyObject *get_pts(PyObject *self, void *) {
    RecordObject *r = as_record(self);
    return r->has_time ? PyLong_FromLongLong(r->pts_ms) : new_ref(Py_None);
}
PyObject *get_offset(PyObject *self, void *) {
    return PyLong_FromUnsignedLongLong(as_record(self)->offset);
}
// Answered from the stored number, so asking for the size does not make the data slice.
PyObject *get_size(PyObject *self, void *) { return PyLong_FromSsize_t(as_record(self)->size); }
PyObject *get_complete(PyObject *self, void *) { return PyBool_FromLong(as_record(self)->complete); }
PyObject *get_declared_size(PyObject *self, void *) {
    RecordObject *r = as_record(self);
    return r->has_declared_size ? PyLong_FromUnsignedLong(r->declared_size) : new_ref(Py_None);
}
PyObject *get_payloads(PyObject *self, void *) {
    return PyLong_FromUnsignedLong(as_record(self)->payloads);
}

// The null third entry is the setter, so assigning to one of these attributes raises
// AttributeError.
#define FIELD(name, getter, doc) {const_cast<char *>(name), getter, nullptr, const_cast<char *>(doc), nullptr}
PyGetSetDef payload_fields[] = {
    FIELD("stream", get_stream, "stream number, 0 to 127"),
    FIELD("key_frame", get_key_frame, "the payload belongs to a key frame"),
    FIELD("media_object", get_number, "media object number (not wrapped to 8 bits)"),
    FIELD("time_ms", get_time, "presentation time in ms, Preroll included, or None"),
    FIELD("pts_ms", get_pts, "presentation time less Preroll, or None"),
    FIELD("offset", get_offset, "input byte of the first data byte"),
    FIELD("size", get_size, "bytes in data"),
    FIELD("complete", get_complete, "False when the input ended, cut or broken, inside it"),
    FIELD("data", get_data, "the bytes: a read-only memoryview (strict: of the input buffer, no copy)"),
    {nullptr, nullptr, nullptr, nullptr, nullptr}};
PyGetSetDef media_object_fields[] = {
    FIELD("stream", get_stream, "stream number, 0 to 127"),
    FIELD("key_frame", get_key_frame, "a key frame"),
    FIELD("media_object", get_number, "media object number"),
    FIELD("time_ms", get_time, "presentation time in ms, Preroll included, or None"),
    FIELD("pts_ms", get_pts, "presentation time less Preroll, or None"),
    FIELD("offset", get_offset, "input byte of its first payload's data"),
    FIELD("size", get_size, "bytes in data"),
    FIELD("payloads", get_payloads, "payloads it was joined from"),
    FIELD("complete", get_complete,
          "False when the input ended, cut or broken, while it was open: bytes may be missing"),
    FIELD("declared_size", get_declared_size,
          "Media_Object_Size of its payload headers (what a cut-off object should hold), or None"),
    FIELD("data", get_data, "the whole object's bytes: a read-only memoryview (no copy made for it)"),
    {nullptr, nullptr, nullptr, nullptr, nullptr}};
#undef FIELD

// Records come from the iterators (and from pickle, through _record).
PyObject *refuse_new(PyTypeObject *type, PyObject *, PyObject *) {
    // Without this slot the types would inherit object's tp_new, and Python code could make a
    // record with neither base nor data. new_record is unaffected, since it calls tp_alloc
    // directly.
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances: they come from payloads() and "
                 "media_objects()", type->tp_name);
    return nullptr;
}

// Pickled as asf_demux._record(media_object, fields..., data), a Python
// function (pickle finds it by name); copy and deepcopy too.
PyObject *reduce(PyObject *self, PyObject *) {
    RecordObject *r = as_record(self);
    PyObject *data = get_data(self, nullptr);
    if (!data) return nullptr;
    // A memoryview cannot be pickled, so the bytes are copied here; the pickled form no longer
    // depends on the input buffer.
    PyObject *bytes = PyBytes_FromObject(data);
    Py_DECREF(data);
    if (!bytes) return nullptr;
    PyObject *package = PyImport_ImportModule("asf_demux");
    PyObject *make = package ? PyObject_GetAttrString(package, "_record") : nullptr;
    Py_XDECREF(package);
    if (!make) {
        Py_DECREF(bytes);
        return nullptr;
    }
    PyObject *time = r->has_time ? PyLong_FromUnsignedLong(r->time_ms) : new_ref(Py_None);
    PyObject *pts = r->has_time ? PyLong_FromLongLong(r->pts_ms) : new_ref(Py_None);
    PyObject *declared = get_declared_size(self, nullptr);
    // Gives (make, (eleven arguments)), in the order of _record's parameters; change both
    // together. N hands over the references to make, time, pts, declared and bytes, so none is
    // released afterwards, while O takes its own reference to the shared True and False.
    PyObject *result = Py_BuildValue("(N(OiOkNNKkONN))", make,
                                     Py_TYPE(self) == media_object_type ? Py_True : Py_False,
                                     (int)r->stream, r->key_frame ? Py_True : Py_False,
                                     (unsigned long)r->number, time, pts,
                                     (unsigned long long)r->offset, (unsigned long)r->payloads,
                                     r->complete ? Py_True : Py_False, declared, bytes);
    return result;
}

PyMethodDef record_methods[] = {
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

// The type is read before tp_free, since self is gone after it. Either of base and data may be
// null here, hence Py_XDECREF.
void dealloc(PyObject *self) {
    RecordObject *r = as_record(self);
    PyTypeObject *type = Py_TYPE(self);
    Py_XDECREF(r->base);
    Py_XDECREF(r->data);
    type->tp_free(self);
    Py_DECREF(type);  // instances of a heap type hold a reference to it
}

// The text is built in two parts: the first leaves the parenthesis open and the second closes it.
// A cut-off object of 2 payloads and declared size 900 ends in ", payloads=2, complete=False,
// declared_size=900)"; a complete one leaves out the last two. The data is not touched.
PyObject *repr(PyObject *self) {
    RecordObject *r = as_record(self);
    const bool object = Py_TYPE(self) == media_object_type;
    PyObject *time = get_time(self, nullptr), *pts = get_pts(self, nullptr);
    PyObject *text = nullptr;
    if (time && pts) {
        text = PyUnicode_FromFormat(
            "%s(stream=%d, key_frame=%s, media_object=%lu, time_ms=%R, pts_ms=%R, "
            "offset=%llu, size=%zd",
            object ? "MediaObject" : "Payload", (int)r->stream, r->key_frame ? "True" : "False",
            (unsigned long)r->number, time, pts, (unsigned long long)r->offset, r->size);
    }
    Py_XDECREF(time);
    Py_XDECREF(pts);
    if (!text) return nullptr;
    const char *cut = r->complete ? "" : ", complete=False";
    PyObject *end;
    if (object && !r->complete && r->has_declared_size)
        end = PyUnicode_FromFormat(", payloads=%lu%s, declared_size=%lu)", (unsigned long)r->payloads,
                                   cut, (unsigned long)r->declared_size);
    else if (object)
        end = PyUnicode_FromFormat(", payloads=%lu%s)", (unsigned long)r->payloads, cut);
    else
        end = PyUnicode_FromFormat("%s)", cut);
    if (!end) {
        Py_DECREF(text);
        return nullptr;
    }
    // Takes over the reference to end, and sets text to null if joining fails, so returning text
    // is right in both cases.
    PyUnicode_AppendAndDel(&text, end);
    return text;
}

// Equal when every field and the bytes are.
PyObject *richcompare(PyObject *a, PyObject *b, int op) {
    // Ordering operators and mixed kinds are left to Python: a Payload == a MediaObject comes out
    // False, and < raises TypeError.
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(a) != Py_TYPE(b)) Py_RETURN_NOTIMPLEMENTED;
    RecordObject *x = as_record(a), *y = as_record(b);
    // The numbers go first, so records that differ in one never have their data slices made. Time
    // and declared size are compared only when both sides have them.
    bool equal = x->stream == y->stream && x->key_frame == y->key_frame &&
                 x->number == y->number && x->has_time == y->has_time &&
                 (!x->has_time || (x->time_ms == y->time_ms && x->pts_ms == y->pts_ms)) &&
                 x->offset == y->offset && x->size == y->size && x->payloads == y->payloads &&
                 x->complete == y->complete && x->has_declared_size == y->has_declared_size &&
                 (!x->has_declared_size || x->declared_size == y->declared_size);
    if (equal) {
        PyObject *dx = get_data(a, nullptr), *dy = get_data(b, nullptr);
        const int same = dx && dy ? PyObject_RichCompareBool(dx, dy, Py_EQ) : -1;
        Py_XDECREF(dx);
        Py_XDECREF(dy);
        if (same < 0) return nullptr;
        equal = same == 1;
    }
    // Turns the result round for !=: unequal records under Py_NE give false == false, which is
    // True.
    return PyBool_FromLong(equal == (op == Py_EQ));
}

// The field and method tables must have static storage, as the type's descriptors go on pointing
// into them; the slot array is needed only during the call. Py_TPFLAGS_DEFAULT leaves out the base
// type flag, so Python cannot subclass these types and the exact Py_TYPE checks hold. The hash
// slot makes hash() raise TypeError, so a record cannot be a dict key or a set member.
PyTypeObject *make_type(const char *name, const char *doc, PyGetSetDef *fields) {
    PyType_Slot slots[] = {{Py_tp_dealloc, (void *)dealloc},
                           {Py_tp_new, (void *)refuse_new},
                           {Py_tp_methods, record_methods},
                           {Py_tp_repr, (void *)repr},
                           {Py_tp_richcompare, (void *)richcompare},
                           {Py_tp_hash, (void *)PyObject_HashNotImplemented},
                           {Py_tp_getset, fields},
                           {Py_tp_doc, (void *)doc},
                           {0, nullptr}};
    PyType_Spec type_definition = {name, sizeof(RecordObject), 0, Py_TPFLAGS_DEFAULT, slots};
    PyObject *type = PyType_FromSpec(&type_definition);
    if (!type) throw pybind11::error_already_set();
    return reinterpret_cast<PyTypeObject *>(type);
}

}  // namespace

void add_record_types(pybind11::module_ &module) {
    payload_type = make_type("asf_demux.Payload", "One payload of the Data Object, its chunks joined.",
                             payload_fields);
    media_object_type = make_type("asf_demux.MediaObject",
                                  "One whole media object, in the order it completed.",
                                  media_object_fields);
    // The borrow adds a reference for the module, apart from the one the static pointer keeps.
    module.add_object("Payload", pybind11::reinterpret_borrow<pybind11::object>(
                                     reinterpret_cast<PyObject *>(payload_type)));
    module.add_object("MediaObject", pybind11::reinterpret_borrow<pybind11::object>(
                                         reinterpret_cast<PyObject *>(media_object_type)));
    // The std::optional parameters accept None through pybind11/stl.h, which is how an absent time
    // or declared size survives the round trip.
    module.def(
        "_record",
        [](bool media_object, uint8_t stream, bool key_frame, uint32_t number,
           std::optional<uint32_t> time_ms, std::optional<int64_t> pts_ms, uint64_t offset,
           uint32_t payloads, bool complete, std::optional<uint32_t> declared_size,
           pybind11::bytes data) {
            Record r;
            r.stream = stream;
            r.key_frame = key_frame;
            r.number = number;
            r.time_ms = time_ms;
            r.pts_ms = pts_ms;
            r.offset = offset;
            r.payloads = payloads;
            r.complete = complete;
            r.declared_size = declared_size;
            // Taken from the bytes themselves, so size and data cannot disagree.
            r.size = (std::size_t)PyBytes_GET_SIZE(data.ptr());
            PyObject *value = PyMemoryView_FromObject(data.ptr());
            if (!value) throw pybind11::error_already_set();
            // With a null base the record takes over value, also when it fails, so value is not
            // released here.
            PyObject *record = new_record(media_object, r, nullptr, 0, value);
            if (!record) throw pybind11::error_already_set();
            return pybind11::reinterpret_steal<pybind11::object>(record);
        },
        "A record from its fields (how records are unpickled).");
}

// Returns a new reference, or null with a Python error set. A caller passes either base or data;
// get_data needs one of them.
PyObject *new_record(bool media_object, const Record &r, PyObject *base, Py_ssize_t start,
                     PyObject *data) {
    PyTypeObject *type = media_object ? media_object_type : payload_type;
    PyObject *self = type->tp_alloc(type, 0);
    if (!self) {
        // The reference to data is consumed on failure too, so callers have nothing to clean up.
        Py_XDECREF(data);
        return nullptr;
    }
    RecordObject *o = as_record(self);
    o->base = base ? new_ref(base) : nullptr;
    o->data = data;
    o->start = start;
    o->size = (Py_ssize_t)r.size;
    o->offset = r.offset;
    // The time flag follows time_ms alone. The 0 stored for a missing value is only a filler,
    // which the getters and the comparison skip by looking at the flag.
    o->has_time = r.time_ms.has_value();
    o->time_ms = r.time_ms.value_or(0);
    o->pts_ms = r.pts_ms.value_or(0);
    o->number = r.number;
    o->payloads = r.payloads;
    o->stream = r.stream;
    o->key_frame = r.key_frame;
    o->complete = r.complete;
    o->has_declared_size = r.declared_size.has_value();
    o->declared_size = r.declared_size.value_or(0);
    return self;
}

}  // namespace asf_demux_py
