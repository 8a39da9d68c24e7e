// A scratch folder that is the current directory for one test, as the
// uploader reads "simple.dat" from where it was started.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>

class ScratchDir {
public:
    ScratchDir() : old_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~ScratchDir() { QDir::setCurrent(old_); }
    void Write(const QString &name, const std::string &bytes) {
        QFile f(dir_.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    // An image of `size` bytes that compresses to something non-trivial.
    void WriteImage(const QString &name, size_t size) {
        std::string image(size, '\xFF');
        for (size_t i = 0; i < size / 2; ++i)
            image[i] = static_cast<char>((i * 2654435761u) >> 13);
        Write(name, image);
    }
    QString Path(const QString &name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QString old_;
};
