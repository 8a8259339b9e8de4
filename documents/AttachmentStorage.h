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

// The stored file of `name` under the folder prefix `dizin`, or an empty string when the name
// is not bare.
QString storedPath(const QString &dizin, const QString &name);

// Names of page images ("_12.tif", "_7.jpg") belong to the page section.
bool isPageImageName(const QString &name);

// `name` itself when it is free, otherwise "base (2).ext", "base (3).ext", ...: the first name
// for which `taken` is false and that is no page image name.
QString distinctName(const QString &name, const std::function<bool(const QString &)> &taken);

} // namespace AttachmentStorage
