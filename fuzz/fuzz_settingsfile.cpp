#include "FuzzSupport.h"
#include "engine/SettingsFile.h"

#include <memory>

// The settings file as a person or a damaged disk may leave it: whatever is
// read holds only valid ports, and what a save then writes reads back the same.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    SilenceLogForFuzzing();
    return 0;
}

namespace {
AccountList Shared(std::vector<AccountRecord> records)
{
    AccountList list;
    for (AccountRecord &r : records)
        list.push_back(std::make_shared<AccountRecord>(std::move(r)));
    return list;
}

bool StoredPort(qint64 port) { return port == 0 || IsPort(port); }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    EngineSettings settings;
    const LegacyValueReader legacy = [](const QString &) { return QByteArray("2525"); };
    const AccountList accounts = Shared(ReadSettingsText(FuzzBytes(data, size), settings, legacy));
    FuzzCheck(StoredPort(settings.DefaultSMTPPort) && StoredPort(settings.STunnelLocalPort), "global ports valid");
    for (const auto &a : accounts)
        FuzzCheck(StoredPort(a->POPPort), "POP3 port valid");

    // A save leaves out accounts with neither name nor server, and numbers
    // the others by their place; without those, a second save writes the
    // same bytes as the first.
    AccountList saved;
    for (const auto &a : accounts) {
        if (!a->FriendlyName.isEmpty() || !a->POPAddress.isEmpty())
            saved.push_back(a);
    }
    const QByteArray once = WriteSettingsText(settings, saved);
    EngineSettings reread;
    const AccountList readBack = Shared(ReadSettingsText(once, reread, legacy));
    FuzzCheck(readBack.size() == saved.size(), "every saved account reads back");
    FuzzCheck(WriteSettingsText(reread, readBack) == once, "a saved file reads back as saved");
    return 0;
}
