// Argument binding: a function's stored doc, such as "set($self, row, col, value)\n--\n\n...",
// is the one source of its parameters' names, positions and defaults. `arguments` binds a
// call to them and converts each argument with the converter given for its position.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "binding/framework/errors.hpp"

namespace vgn::py {

// One parameter of a text signature; one with a default ("fill=None") is optional.
struct Parameter {
    std::string_view name;
    bool optional = false;
};

// "set" for "set($self, row, col, value)\n--\n\n..."; the whole doc when it has no signature.
constexpr std::string_view signature_name(std::string_view doc) { return doc.substr(0, doc.find('(')); }

// Calls `visit` with each parameter of the doc's signature in order, "$self" left out.
template <class Visit>
constexpr void for_each_parameter(std::string_view doc, Visit&& visit) {
    const std::size_t open = doc.find('(');
    const std::size_t close = open == std::string_view::npos ? open : doc.find(')', open);
    if (close == std::string_view::npos) return;
    std::string_view rest = doc.substr(open + 1, close - open - 1);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view parameter = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        while (!parameter.empty() && parameter.front() == ' ') parameter.remove_prefix(1);
        if (parameter.empty() || parameter == "$self") continue;
        const std::size_t equals = parameter.find('=');
        visit(Parameter{parameter.substr(0, equals), equals != std::string_view::npos});
    }
}

// The signature of the stored doc `Doc`, read at compile time.
template <const char* Doc>
struct Signature {
    static constexpr std::string_view function = signature_name(Doc);
    static constexpr std::size_t count = [] {
        std::size_t n = 0;
        for_each_parameter(Doc, [&](Parameter) { ++n; });
        return n;
    }();
    static constexpr std::array<Parameter, count> parameters = [] {
        std::array<Parameter, count> all{};
        std::size_t n = 0;
        for_each_parameter(Doc, [&](Parameter parameter) { all[n++] = parameter; });
        return all;
    }();
    // The function's name as a C string, for its method table entry.
    static constexpr auto name = [] {
        std::array<char, function.size() + 1> text{};
        for (std::size_t i = 0; i < function.size(); ++i) text[i] = function[i];
        return text;
    }();
    static constexpr bool optional_ones_last = [] {
        for (std::size_t i = 1; i < count; ++i) {
            if (parameters[i - 1].optional && !parameters[i].optional) return false;
        }
        return true;
    }();
    static_assert(optional_ones_last, "the binder takes the optional parameters to come last");
};

// Binds positional and keyword arguments to `parameters`: out[i] is a borrowed reference,
// or null when an optional argument was omitted or passed as None. Errors use the
// interpreter's usual wording, with `function` as the callable's name.
Status bind_arguments(std::string_view function, std::span<const Parameter> parameters, PyObject* args,
                      PyObject* kwargs, std::span<PyObject*> out);

// A conversion error as the argument's error: a TypeError gets the prefix
// "argument 'NAME': "; anything else passes unchanged.
Error argument_error(Error error, std::string_view name);

// A converter has a `value_type` and `static Result<value_type> convert(PyObject*)`,
// whose errors do not name the argument: the binder adds the name.
template <class Converter, bool Optional>
using Bound = std::conditional_t<Optional, std::optional<typename Converter::value_type>,
                                 typename Converter::value_type>;

template <class Converter, bool Optional>
Result<Bound<Converter, Optional>> convert_argument(PyObject* object, std::string_view name) {
    if constexpr (Optional) {
        if (object == nullptr) return std::optional<typename Converter::value_type>{};
    }
    auto value = Converter::convert(object);
    if (!value) return fail(argument_error(std::move(value.error()), name));
    return Bound<Converter, Optional>(std::move(*value));
}

// The call's arguments bound to Doc's parameters and converted in order, one converter
// per parameter: a tuple with std::optional values for the optional parameters.
template <const char* Doc, class... Converters>
auto arguments(PyObject* args, PyObject* kwargs) {
    using S = Signature<Doc>;
    static_assert(S::count == sizeof...(Converters), "the doc names one parameter per converter");
    return [&]<std::size_t... I>(std::index_sequence<I...>)
               -> Result<std::tuple<Bound<Converters, S::parameters[I].optional>...>> {
        std::array<PyObject*, S::count> objects{};
        if (auto status = bind_arguments(S::function, S::parameters, args, kwargs, objects); !status) {
            return fail(std::move(status.error()));
        }
        // Converted one after the other; the first error stops the rest.
        std::tuple<std::optional<Bound<Converters, S::parameters[I].optional>>...> slots;
        Error error;
        [[maybe_unused]] const auto convert = [&]<std::size_t J, class Converter>(std::integral_constant<std::size_t, J>,
                                                                  std::type_identity<Converter>) {
            auto value = convert_argument<Converter, S::parameters[J].optional>(objects[J], S::parameters[J].name);
            if (!value) {
                error = std::move(value.error());
                return false;
            }
            std::get<J>(slots).emplace(std::move(*value));
            return true;
        };
        if (!(convert(std::integral_constant<std::size_t, I>{}, std::type_identity<Converters>{}) && ...)) {
            return fail(std::move(error));
        }
        return std::tuple<Bound<Converters, S::parameters[I].optional>...>(std::move(*std::get<I>(slots))...);
    }(std::index_sequence_for<Converters...>{});
}

// The one argument of a METH_O function, converted and named after Doc's only parameter.
template <const char* Doc, class Converter>
Result<typename Converter::value_type> argument(PyObject* object) {
    using S = Signature<Doc>;
    static_assert(S::count == 1 && !S::parameters[0].optional, "a single-argument function has one parameter");
    return convert_argument<Converter, false>(object, S::parameters[0].name);
}

}  // namespace vgn::py
