#pragma once
// Where attached files live: the signed-in user's storage folder prefix joined with a bare file
// name. Names that would lead elsewhere are refused; a new attachment never takes a name that a
// file, another attachment or a page image already uses.

#include <QString>
#include <functional>

namespace AttachmentStorage
{

// True for a plain file name: not empty, not "." or "..", no folder separators (either kind),
// no drive colon and no control characters.
bool isBareName(const QString &name);

// The storage folder `dizin`, trimmed, with '/' separators and a trailing '/'. Empty, with the
// reason in `error`, when the folder is not set or is not an absolute path (a relative one would
// point into the working directory).
QString storageFolder(const QString &dizin, QString *error = nullptr);

// The stored file of `name` under the storage folder `dizin`, or an empty string when the folder
// is not usable (the reason in `error`) or the name is not bare (`error` left empty).
QString storedPath(const QString &dizin, const QString &name, QString *error = nullptr);

// Names of page images ("_12.tif", "_7.jpg") belong to the page section.
bool isPageImageName(const QString &name);

// `name` itself when it is free, otherwise "base (2).ext", "base (3).ext", ...: the first name
// for which `taken` is false and that is no page image name.
QString distinctName(const QString &name, const std::function<bool(const QString &)> &taken);

} // namespace AttachmentStorage
