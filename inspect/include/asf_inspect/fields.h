// The model's field tables (model.h) as something code can walk: for a
// record type R, Fields<R>::name is its name in Python and
// Fields<R>::visit(record, visitor) calls, in table order,
//
//     visitor.field(name, value, schema, description)          X rows
//     visitor.broadcast_field(name, value, record, schema, description)  B rows
//     visitor.derived(name, record, schema, description)       D rows
//
// The JSON writer, the schema and Python writers and the Python conversion
// are such visitors. Enumerations: name_of(value) and EnumNames<E>::names.
#ifndef ASF_INSPECT_FIELDS_H
#define ASF_INSPECT_FIELDS_H

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "asf_inspect/model.h"

namespace asf_inspect {

template <typename Record>
struct Fields;  // defined for every record of ASF_INSPECT_RECORDS

template <typename T, typename = void>
struct is_record : std::false_type {};
template <typename T>
struct is_record<T, std::void_t<decltype(Fields<T>::name)>> : std::true_type {};

#define ASF_INSPECT_VISIT_FIELD(type, name, init, schema, doc) v.field(#name, r.name, schema, doc);
#define ASF_INSPECT_VISIT_BROADCAST(type, name, init, schema, doc) \
    v.broadcast_field(#name, r.name, r, schema, doc);
#define ASF_INSPECT_VISIT_DERIVED(name, schema, doc) v.derived(#name, r, schema, doc);
#define ASF_INSPECT_FIELDS_OF(Type, python_name, LIST, python_doc)                                   \
    template <>                                                                           \
    struct Fields<Type> {                                                                 \
        static constexpr const char *name = #python_name;                                 \
        static constexpr const char *doc = python_doc;                                    \
        template <typename Visitor>                                                       \
        static void visit(const Type &r, Visitor &v) {                                    \
            (void)r;                                                                      \
            LIST(ASF_INSPECT_VISIT_FIELD, ASF_INSPECT_VISIT_BROADCAST, ASF_INSPECT_VISIT_DERIVED) \
        }                                                                                 \
    };
ASF_INSPECT_RECORDS(ASF_INSPECT_FIELDS_OF)
#undef ASF_INSPECT_FIELDS_OF
#undef ASF_INSPECT_VISIT_FIELD
#undef ASF_INSPECT_VISIT_BROADCAST
#undef ASF_INSPECT_VISIT_DERIVED

template <typename Enum>
struct EnumNames;  // defined for every enumeration of ASF_INSPECT_ENUMS

#define ASF_INSPECT_ENUM_NAME(name) #name,
#define ASF_INSPECT_ENUM_NAMES_OF(Type, LIST)                                 \
    template <>                                                              \
    struct EnumNames<Type> {                                                 \
        static constexpr const char *names[] = {LIST(ASF_INSPECT_ENUM_NAME)}; \
        static constexpr std::size_t count = sizeof names / sizeof names[0]; \
    };
ASF_INSPECT_ENUMS(ASF_INSPECT_ENUM_NAMES_OF)
#undef ASF_INSPECT_ENUM_NAMES_OF
#undef ASF_INSPECT_ENUM_NAME

template <typename T, typename = void>
struct is_named_enum : std::false_type {};
template <typename T>
struct is_named_enum<T, std::void_t<decltype(EnumNames<T>::names)>> : std::true_type {};

// The value's name ("audio", "format_error", ...); "unknown" out of range.
template <typename Enum>
const char *name_of(Enum value) {
    const std::size_t i = static_cast<std::size_t>(value);
    return i < EnumNames<Enum>::count ? EnumNames<Enum>::names[i] : "unknown";
}

// The name Python gives a field: Model.attributes is Model.tags there. (In
// Python a Value field is two: `type`, its type's name, and `value`.)
inline const char *python_field_name(const char *name) {
    return std::strcmp(name, "attributes") == 0 ? "tags" : name;
}

}  // namespace asf_inspect

#endif
