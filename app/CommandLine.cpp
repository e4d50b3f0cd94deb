/*
 * Decides from the command line whether the program starts or only answers and exits.
 * ParseCommandLine turns the arguments into one action without printing anything, and
 * HandleCommandLine carries that action out. Its result is an exit code, or nothing when the
 * normal start should go on. KnownOption is the one list of accepted spellings, so a new option
 * begins there and also needs a case in the switch and a line in UsageText.
 */
#include "app/CommandLine.h"
#include "common/DataPath.h"
#include "common/Product.h"
#include "common/ProgramFiles.h"
#include "common/SettingsStore.h"
#include "popserver/SetPasswordCommand.h"

#include <cstdio>

namespace {
const QString kPasswordOption = QLatin1String(kSetPOPServerPasswordOption);

std::optional<ProgramAction> KnownOption(const QString &argument)
{
    if (argument == QLatin1String("-h") || argument == QLatin1String("--help"))
        return ProgramAction::ShowHelp;
    if (argument == QLatin1String("--version"))
        return ProgramAction::ShowVersion;
    if (argument == kPasswordOption)
        return ProgramAction::SetPOPServerPassword;
    return std::nullopt;
}

void Print(FILE *to, const QString &text) { std::fputs(text.toLocal8Bit().constData(), to); }
}

CommandLineChoice ParseCommandLine(const QStringList &arguments)
{
    // Whatever follows the password option may be the password itself: it is
    // refused without being repeated.
    for (const QString &argument : arguments) {
        // Catches both forms of a password on the command line: joined to the option, as with an
        // equals sign, and as a separate argument. This loop must stay ahead of the next one,
        // which would print a separate password as an unknown option. The option alone, as the
        // only argument, passes.
        if (argument.startsWith(kPasswordOption) && (argument != kPasswordOption || arguments.size() > 1))
            return {ProgramAction::Refuse,
                    kPasswordOption + QStringLiteral(" takes no argument: it reads the password from standard input")};
    }
    for (const QString &argument : arguments) {
        if (!KnownOption(argument))
            return {ProgramAction::Refuse, QStringLiteral("unknown option ") + argument};
    }
    // Reached only when each argument is known, so a wrong spelling is reported before a surplus
    // option: "--help --version" ends here, "--help --foo" does not.
    if (arguments.size() > 1)
        return {ProgramAction::Refuse, QStringLiteral("one option at a time")};
    if (arguments.isEmpty())
        return {};
    // The loop above has returned for any argument KnownOption does not accept, so the optional
    // holds a value here.
    return {*KnownOption(arguments.first()), {}};
}

QString VersionText() { return QLatin1String(ProductName) + QLatin1Char(' ') + ProductVersion() + QLatin1Char('\n'); }

QString UsageText(const QString &dataFolder, const QString &settingsStore)
{
    return QStringLiteral(
               "Usage: tidewell [--set-pop-server-password | --help | --version]\n"
               "\n"
               "Collects mail from POP3 mailboxes and relays it by SMTP. Without an option it\n"
               "opens the control panel and collects on its schedule; on a machine without a\n"
               "display set QT_QPA_PLATFORM=offscreen.\n"
               "\n"
               "Options:\n"
               "  --set-pop-server-password  read the local POP3 server's password from\n"
               "                             standard input, store its hash, and exit\n"
               "  -h, --help                 show this help and exit\n"
               "  --version                  show the version and exit\n"
               "\n"
               "Environment:\n"
               "  TIDEWELL_DATA_DIR        the data folder, in place of the default\n"
               "                           (/var/lib/Tidewell for root, else\n"
               "                           $XDG_DATA_HOME/Tidewell, ~/.local/share/Tidewell)\n"
               "  XDG_DATA_HOME            see above\n"
               "  XDG_CONFIG_HOME          holds the settings store (default ~/.config)\n"
               "  TIDEWELL_STUNNEL_CAFILE  a CA file the stunnel tunnel trusts as well\n"
               "  QT_QPA_PLATFORM          Qt's platform; offscreen needs no display\n"
               "\n"
               "Files:\n"
               "  data folder     %1\n"
               "  log             %1/Tidewell.log\n"
               "  settings        %1/POPTransfer.ini\n"
               "  archive         %1/%3 unless another folder is set\n"
               "  settings store  %2 (log settings, local POP3 server)\n")
        .arg(dataFolder, settingsStore, kArchiveSaveFolder);
}

std::optional<int> HandleCommandLine(int argc, char *argv[])
{
    QStringList arguments;
    // Starts at 1 to skip the program's name. Without further arguments the list is empty, which
    // ParseCommandLine answers with Start.
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLineChoice choice = ParseCommandLine(arguments);
    switch (choice.action) {
    case ProgramAction::Start:
        return std::nullopt;
    case ProgramAction::ShowHelp:
        Print(stdout, UsageText(DefaultDataPath(), SettingsStoreFile()));
        return 0;
    case ProgramAction::ShowVersion:
        Print(stdout, VersionText());
        return 0;
    case ProgramAction::SetPOPServerPassword:
        return RunSetPOPServerPassword(argc, argv); // before any window: no display needed
    case ProgramAction::Refuse:
        break;
    }
    // Only a refusal gets here. The message and the help go to standard error, and the exit code 2
    // sets it apart from the 0 of a help request.
    Print(stderr, QStringLiteral("tidewell: ") + choice.error + QStringLiteral("\n\n")
                      + UsageText(DefaultDataPath(), SettingsStoreFile()));
    return 2;
}
