// A pseudo-terminal standing in for the device: the component opens the slave
// end by path, the test plays the device on the master end.
#pragma once

#include <QByteArray>
#include <QString>

#include <termios.h>

class PtyLine {
public:
    PtyLine();
    ~PtyLine();
    PtyLine(const PtyLine &) = delete;
    PtyLine &operator=(const PtyLine &) = delete;

    bool ok() const { return master_ >= 0; }
    const QString &slavePath() const { return slavePath_; }

    // Writes all of `bytes` to the line in one go (as one burst).
    bool Send(const QByteArray &bytes);
    // Everything the component has sent so far and the test has not taken yet.
    QByteArray Received();
    // The slave's line settings as the component left them.
    bool SlaveSettings(termios *t) const;
    // The device goes away: the component's end hangs up.
    void Drop();

private:
    void Drain();

    int master_ = -1;
    QString slavePath_;
    QByteArray received_;
};
