// Scratch files whose names are not UTF-8: Qt cannot name them, so they are
// made and taken away by their bytes.
#pragma once

#include <QByteArray>

#include <dirent.h>
#include <unistd.h>

// Removes `folder` and the files in it (one level: what the tests make).
inline void RemoveRawFolder(const QByteArray &folder) {
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                ::unlink((folder + '/' + name).constData());
        }
        ::closedir(dir);
    }
    ::rmdir(folder.constData());
}

// How many entries `folder` holds, by their bytes.
inline int RawEntryCount(const QByteArray &folder) {
    int n = 0;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *entry = ::readdir(dir))
            n += QByteArray(entry->d_name) != "." && QByteArray(entry->d_name) != "..";
        ::closedir(dir);
    }
    return n;
}
