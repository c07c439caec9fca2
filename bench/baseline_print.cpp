// The reference for the status readout's figures: a bare QCoreApplication program that
// prints a file and ends, or with --wait stays idle in its event loop; with "-" for the
// file, it reads standard input to its end and prints one line of it (the status line's
// reference).
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QFile file;
    const bool fromInput = args.value(1) == QLatin1String("-");
    if (!(fromInput ? file.open(stdin, QIODevice::ReadOnly)
                    : (file.setFileName(args.value(1)), file.open(QIODevice::ReadOnly))))
        return 1;
    QByteArray bytes = file.readAll();
    if (fromInput)
        bytes = bytes.left(bytes.indexOf('\n')).left(60) + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
    if (args.contains(QStringLiteral("--wait")))
        return QCoreApplication::exec();
    return 0;
}
