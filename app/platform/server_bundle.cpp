/*
 * Turns a ZIP archive into a list of checked entries held in memory, and writes that list to disk
 * as a separate step. Decoding vets each entry's name and mode before its data is read, and one
 * bad entry throws, so no partly decoded bundle reaches a caller. Unpacking relies on those checks
 * and does not repeat them. Errors from libzip and from the file system alike leave as BundleError
 * through fail().
 */
#include "platform/server_bundle.h"

#include "platform/safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <zip.h>

#include <memory>

namespace app {

namespace {

// Discarding closes the archive without trying to write anything back, which suits one opened
// read-only.
struct ArchiveCloser {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

// Marked noreturn because callers go straight on after the failed check, without an else or a
// return.
[[noreturn]] void fail(const QString &text)
{
    throw BundleError(text.toStdString());
}

QString zipErrorText(zip_error_t *error)
{
    return QString::fromUtf8(zip_error_strerror(error));
}

// Permission bits of an entry made on a Unix system; links are refused
// because they could point anywhere.
int entryMode(zip_t *archive, zip_uint64_t index, bool isFolder, const QString &name)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    const int fallback = isFolder ? 0755 : 0644;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 ||
        system != ZIP_OPSYS_UNIX)
        return fallback;
    // The upper 16 bits hold the Unix st_mode: 0100755 there is a regular file with the bits 0755.
    const mode_t mode = attributes >> 16;
    if (S_ISLNK(mode))
        fail(QStringLiteral("Bundle entry \"%1\" is a link").arg(name));
    // The mask drops set-user-id, set-group-id and sticky bits. An entry of 0555 ends as 0755, and
    // one without any bits gets the fallback.
    const int bits = int(mode & 0777);
    // Keep only read/write/execute, and always let the owner read and write.
    return bits == 0 ? fallback : (bits | 0600);
}

} // namespace

bool ServerBundle::isSafeEntryName(const QString &name)
{
    if (name.isEmpty() || name.startsWith('/') || name.contains('\\') || name.contains(QChar(0)))
        return false;
    // A drive letter would be taken as an absolute path elsewhere.
    if (name.size() >= 2 && name.at(1) == ':')
        return false;
    // Whole parts are compared, so "lib/../x" is refused while "..config" passes. Empty parts are
    // skipped, so "a//b" passes as well.
    const QStringList parts = name.split('/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    for (const QString &part : parts)
        if (part == QLatin1String(".."))
            return false;
    return true;
}

ServerBundle ServerBundle::decode(const QByteArray &archive)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads the bytes in place, so `archive` must
    // outlive the source; both stay within this call.
    zip_source_t *source = zip_source_buffer_create(archive.constData(), (zip_uint64_t)archive.size(), 0, &error);
    if (!source) {
        const QString text = zipErrorText(&error);
        zip_error_fini(&error);
        fail(QStringLiteral("Cannot read the bundle: ") + text);
    }
    std::unique_ptr<zip_t, ArchiveCloser> zip(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!zip) {
        // The archive takes over the source only when opening succeeds; after a failure it still
        // has to be freed here.
        zip_source_free(source);
        // The text is copied out before zip_error_fini(), which may release the memory behind it.
        const QString text = zipErrorText(&error);
        zip_error_fini(&error);
        fail(QStringLiteral("The bundle is not a valid ZIP archive: ") + text);
    }
    zip_error_fini(&error);

    ServerBundle bundle;
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip.get(), (zip_uint64_t)i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            fail(QStringLiteral("Cannot read bundle entry %1").arg(i));
        BundleEntry entry;
        entry.name = QString::fromUtf8(st.name);
        if (!isSafeEntryName(entry.name))
            fail(QStringLiteral("Bundle entry \"%1\" leaves the server folder").arg(entry.name));
        // ZIP marks a folder only by the trailing slash of its name.
        entry.isFolder = entry.name.endsWith('/');
        entry.mode = entryMode(zip.get(), (zip_uint64_t)i, entry.isFolder, entry.name);
        if (!entry.isFolder) {
            // Declared after `zip`, so when fail() throws, the entry is closed before its archive.
            std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(zip.get(), (zip_uint64_t)i, 0));
            if (!file)
                fail(QStringLiteral("Cannot open bundle entry \"%1\": %2")
                         .arg(entry.name, QString::fromUtf8(zip_strerror(zip.get()))));
            QByteArray data;
            char buffer[65536];
            for (;;) {
                const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
                if (n < 0)
                    fail(QStringLiteral("Cannot read bundle entry \"%1\": %2")
                             .arg(entry.name, QString::fromUtf8(zip_file_strerror(file.get()))));
                if (n == 0)
                    break;
                data.append(buffer, (qsizetype)n);
            }
            entry.data = data;
        }
        bundle.entries_.append(entry);
    }
    return bundle;
}

ServerBundle ServerBundle::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot open the bundle %1: %2").arg(path, file.errorString()));
    return decode(file.readAll());
}

// The pointer leads into this bundle's own list, so it must not be used after the bundle is gone.
// If two entries share a name, the first is returned, whereas unpackInto() leaves the content of
// the last on disk.
const BundleEntry *ServerBundle::find(const QString &name) const
{
    for (const BundleEntry &entry : entries_)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

// Files already written stay in place when a later entry fails, so a caller that catches
// BundleError may find a partly filled folder.
void ServerBundle::unpackInto(const QString &folder) const
{
    QDir root(folder);
    if (!root.mkpath(QStringLiteral(".")))
        fail(QStringLiteral("Cannot create %1").arg(folder));
    for (const BundleEntry &entry : entries_) {
        const QString path = root.absoluteFilePath(QDir::cleanPath(entry.name));
        if (entry.isFolder) {
            if (!QDir().mkpath(path))
                fail(QStringLiteral("Cannot create %1").arg(path));
            continue;
        }
        // An archive need not list its folders, or may list them after their files, so each file
        // makes sure of its own parents.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            fail(QStringLiteral("Cannot create the folder of %1").arg(path));
        if (!writeFileAtomically(path, entry.data, QFileDevice::Permissions()))
            fail(QStringLiteral("Cannot write %1").arg(path));
        // The file was written without any permission flags; its real bits are set here, and
        // chmod, unlike file creation, is not cut down by the umask.
        if (::chmod(QFile::encodeName(path).constData(), (mode_t)entry.mode) != 0)
            fail(QStringLiteral("Cannot set the mode of %1").arg(path));
    }
}

} // namespace app
