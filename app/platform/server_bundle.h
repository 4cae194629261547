#pragma once
// The server bundle: a ZIP archive holding the server program, its capture
// library and its default configuration, unpacked into the server folder.
// Entries are checked before anything is written: absolute names, ".."
// steps and links (anything that would land outside the target folder)
// make the whole bundle unusable.

#include <QByteArray>
#include <QList>
#include <QString>

#include <stdexcept>

namespace app {

class BundleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BundleEntry {
    QString name;          // as stored, "/"-separated
    bool isFolder = false;
    QByteArray data;       // files only
    int mode = 0644;       // permission bits (from the archive's Unix attributes)
};

class ServerBundle {
public:
    // Decodes a whole archive held in memory; throws BundleError when it is
    // not a ZIP archive or holds an entry that leaves the target folder.
    static ServerBundle decode(const QByteArray &archive);
    // Reads and decodes the file.
    static ServerBundle read(const QString &path);

    const QList<BundleEntry> &entries() const { return entries_; }
    // The entry's bytes, or nullptr when there is none of that name.
    const BundleEntry *find(const QString &name) const;

    // Writes every entry, in archive order, below `folder` (created with
    // its parents); throws BundleError on the first write that fails.
    void unpackInto(const QString &folder) const;

    // Whether an entry name stays inside the target folder.
    static bool isSafeEntryName(const QString &name);

private:
    QList<BundleEntry> entries_;
};

} // namespace app
