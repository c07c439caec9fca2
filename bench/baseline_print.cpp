// The reference for the status readout's figures: a bare QCoreApplication program that
// prints a file and ends, or with --wait stays idle in its event loop.
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QFile file(args.value(1));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = file.readAll();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
    if (args.contains(QStringLiteral("--wait")))
        return QCoreApplication::exec();
    return 0;
}
