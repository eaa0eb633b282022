/*
 * Replaces parts of CLI11's help formatter so that --help shows plain headings and placeholders,
 * and installs it on an app together with the help flag and the group heading.
 */
#include "help_format.h"

#include <cctype>
#include <memory>
#include <string>

namespace asfdemux {
namespace {

class PlainFormatter : public CLI::Formatter {
  public:
    // The first argument of label() is the library's own word, the second the text printed in its
    // place.
    PlainFormatter() {
        label("Positionals", "Arguments");
        label("SUBCOMMAND", "COMMAND");
        column_width(24);
    }

    // The value an option takes, named after the option (--stream STREAM);
    // an option_text() set on the option wins.
    std::string make_option_opts(const CLI::Option *option) const override {
        if (!option->get_option_text().empty()) return " " + option->get_option_text();
        // Flags take no value and positionals already show their name, so neither gets a
        // placeholder.
        if (option->get_expected_max() == 0 || option->get_positional()) return "";
        std::string name = option->get_lnames().empty() ? option->get_name(true, false)
                                                        : option->get_lnames().front();
        // The cast matters because toupper is undefined for negative char values.
        for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return " " + name;
    }

    std::string make_option_desc(const CLI::Option *option) const override {
        // Only options get the mark, not required positionals.
        const bool required_option = option->get_required() && !option->get_positional();
        return option->get_description() + (required_option ? " (required)" : "");
    }
};

}  // namespace

void configure_help(CLI::App &app) {
    app.formatter(std::make_shared<PlainFormatter>());
    app.set_help_flag("-h,--help", "Show this help and exit");
    app.group("Commands");
}

}  // namespace asfdemux
