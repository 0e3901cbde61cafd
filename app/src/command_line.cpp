/*
 * Decides from the arguments alone whether the window program starts or only prints a text and
 * exits. The arguments are copied into a parser that knows the help and version options plus the
 * toolkit's own. The parse then leads either to an empty result, which lets the caller go on to
 * make its application, or to a printed text and an exit status. The caller has to set the
 * application's name and version first, since the printed texts are built from them.
 */
#include "zemb/app/command_line.hpp"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <string>

#include "zemb/app/home_screen.hpp"

namespace zemb::app {

namespace {

// The options QGuiApplication takes, with a value and without, as one dash
// or two spell them; none of them is shown in the help.
constexpr const char* kQtValueOptions[] = {"platform",      "platformpluginpath",
                                           "platformtheme", "plugin",
                                           "qmljsdebugger", "qwindowgeometry",
                                           "geometry",      "qwindowicon",
                                           "icon",          "qwindowtitle",
                                           "title",         "display",
                                           "name",          "session"};
constexpr const char* kQtFlags[] = {"reverse"};

// Returns an exit status, not a count: 0 when every byte was written and flushed, 1 otherwise. The
// flush matters because a buffered write can seem to succeed and fail only when the bytes leave
// the buffer, as on a full disk.
int print(std::FILE* to, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    const bool written = std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to) ==
                         static_cast<std::size_t>(bytes.size());
    return std::fflush(to) == 0 && written ? 0 : 1;
}

}  // namespace

std::optional<int> answerCommandLine(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    QCommandLineParser parser;
    // Makes -platform one long option; by default a single dash would start a row of one-letter
    // options, -p -l -a and so on.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(HomeScreen::title() +
                                     QStringLiteral("\n\nEach press of Run converts the fixed input into the fixed "
                                                    "output; see zemb-patch(1). To convert any other file, use "
                                                    "zemb-patch-cli(1). The options every Qt program takes, such "
                                                    "as -platform NAME, are taken too."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // The values are never read here. Declaring that an option takes one keeps NAME in "-platform
    // NAME" from counting as a positional argument, which would be refused below.
    for (const char* name : kQtValueOptions) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : kQtFlags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // Unlike process(), parse() neither prints nor exits on an error, so the status stays this
    // function's choice.
    const bool parsed = parser.parse(arguments);
    const bool unexpected = parsed && !parser.positionalArguments().isEmpty();
    // --help-all, which the help option brings, says the same as --help.
    const bool helpAsked = parsed && (parser.isSet(help) || parser.isSet(QStringLiteral("help-all")));
    if (parsed && !unexpected && !helpAsked && !parser.isSet(version)) {
        return std::nullopt;
    }
    // The help names the program as the application's first argument
    // does: by its name. The application touches no display.
    QByteArray name = QCoreApplication::applicationName().toLocal8Bit();
    // QCoreApplication keeps references to the count and the array, so these locals are declared
    // before it and outlive it.
    int nameOnly = 1;
    char* nameArgument[] = {name.data(), nullptr};
    const QCoreApplication application(nameOnly, nameArgument);
    // Errors come before help: "--help x" ends with status 2.
    if (!parsed || unexpected) {
        const QString error = parsed ? QStringLiteral(
                                           "unexpected argument '%1': the window takes no paths; "
                                           "to convert a file, use zemb-patch-cli FILE")
                                           .arg(parser.positionalArguments().first())
                                     : parser.errorText();
        print(stderr,
              QCoreApplication::applicationName() + QStringLiteral(": ") + error +
                  QStringLiteral("\nTry '%1 --help' for more information.\n").arg(QCoreApplication::applicationName()));
        return 2;
    }
    if (helpAsked) {
        return print(stdout, parser.helpText());
    }
    return print(stdout, QCoreApplication::applicationName() + QLatin1Char(' ') +
                             QCoreApplication::applicationVersion() + QLatin1Char('\n'));
}

}  // namespace zemb::app
