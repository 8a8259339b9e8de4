// ocr "<image>" "<outbase>": recognises the first page of a TIFF (or any image leptonica reads)
// with tesseract in Turkish and English and writes the text in UTF-8 to "<outbase>.txt".
// Exits non-zero with a message on stderr when it cannot; the .txt then is not written at all.
// ocr --words "<image>" "<outbase>": the same, and beside the text tesseract's word boxes as
// "<outbase>.tsv" (its TSV: level, page, block, paragraph, line, word, left, top, width, height,
// conf, text), for laying the text over the page. The .tsv is written before the .txt.

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <QByteArray>
#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

constexpr const char *Languages = "tur+eng";

int fail(const std::string &message)
{
    std::fprintf(stderr, "ocr: %s\n", message.c_str());
    return 1;
}

// OpenMP reads OMP_THREAD_LIMIT once, when its library is loaded before main runs; setting it
// here only counts in a fresh image of this program. Several threads per page made recognition
// several times slower on the office machines; the caller runs pages side by side instead.
void becomeSingleThreaded(char **argv)
{
    const char *limit = std::getenv("OMP_THREAD_LIMIT");
    if (limit && std::strcmp(limit, "1") == 0)
        return;
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    ::execv("/proc/self/exe", argv);
    // No fresh image: recognise with the runtime's own thread count rather than not at all.
}

bool hasModels(const fs::path &dir)
{
    std::error_code ec;
    return fs::is_regular_file(dir / "tur.traineddata", ec) &&
           fs::is_regular_file(dir / "eng.traineddata", ec);
}

// The first folder holding both models: TESSDATA_PREFIX (the folder or its parent), a tessdata
// folder beside this program, then the usual system places. Empty: let tesseract decide.
std::string findTessdata()
{
    std::vector<fs::path> candidates;
    if (const char *prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) {
        candidates.emplace_back(prefix);
        candidates.emplace_back(fs::path(prefix) / "tessdata");
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        candidates.push_back(self.parent_path() / "tessdata");
    for (const char *dir : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                            "/usr/share/tessdata", "/usr/local/share/tessdata"})
        candidates.emplace_back(dir);
    for (const fs::path &dir : candidates) {
        if (hasModels(dir))
            return dir.string();
    }
    return {};
}

bool writeFile(const QString &path, const char *data, std::string *error)
{
    // A reader waiting for the file sees either nothing or the whole text.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(data, qint64(std::strlen(data)));
        if (file.commit())
            return true;
    }
    *error =
        "cannot write " + QFile::encodeName(path).toStdString() + ": " + file.errorString().toStdString();
    return false;
}

struct PixDeleter {
    void operator()(Pix *pix) const { pixDestroy(&pix); }
};

} // namespace

int main(int argc, char **argv)
{
    // The recognised text is the user's own: readable by its owner only.
    ::umask(077);
    const bool words = argc == 4 && std::strcmp(argv[1], "--words") == 0;
    const int first = words ? 2 : 1;
    if (argc != first + 2 || !*argv[first] || !*argv[first + 1]) {
        std::fprintf(stderr, "usage: ocr [--words] <image> <outbase>   (writes <outbase>.txt, "
                             "with --words also <outbase>.tsv)\n");
        return 2;
    }
    becomeSingleThreaded(argv);

    const char *input = argv[first];
    const QString base = QFile::decodeName(argv[first + 1]);
    const QString output = base + QStringLiteral(".txt");

    std::error_code ec;
    if (!fs::is_regular_file(input, ec))
        return fail(std::string("no such file: ") + input);

    // Leptonica's own complaints would only repeat ours in less helpful words.
    setMsgSeverity(L_SEVERITY_NONE);
    std::unique_ptr<Pix, PixDeleter> pix(pixRead(input));
    if (!pix || pixGetWidth(pix.get()) <= 0 || pixGetHeight(pix.get()) <= 0)
        return fail(std::string("cannot read an image from ") + input);

    const std::string tessdata = findTessdata();
    tesseract::TessBaseAPI api;
    if (api.Init(tessdata.empty() ? nullptr : tessdata.c_str(), Languages) != 0)
        return fail(std::string("cannot load the language models ") + Languages +
                    (tessdata.empty() ? std::string() : " from " + tessdata));
    // Progress chatter ("Estimating resolution ...") is not an error; keep stderr for ours.
    api.SetVariable("debug_file", "/dev/null");

    api.SetImage(pix.get());
    if (api.Recognize(nullptr) != 0)
        return fail(std::string("recognition failed for ") + input);
    const std::unique_ptr<char[]> text(api.GetUTF8Text());
    if (!text)
        return fail(std::string("recognition gave no text for ") + input);

    std::string error;
    if (words) {
        const std::unique_ptr<char[]> boxes(api.GetTSVText(0));
        if (!boxes)
            return fail(std::string("recognition gave no word boxes for ") + input);
        // Column names first, as tesseract's own tsv output has them.
        const std::string tsv = std::string("level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\t"
                                            "left\ttop\twidth\theight\tconf\ttext\n") +
                                boxes.get();
        if (!writeFile(base + QStringLiteral(".tsv"), tsv.c_str(), &error))
            return fail(error);
    }
    if (!writeFile(output, text.get(), &error))
        return fail(error);
    return 0;
}
