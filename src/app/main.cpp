// bh35q: configures the RD14 mathematical unit over a serial cable.
// "bh35q --demo" also offers the built-in virtual unit as the port DEMO.
#include "app/frm_main.h"
#include "widgets/application.h"
#include "core/sim/virtual_port.h"

#include <cstring>

int main(int argc, char** argv)
{
    TApplication app(argc, argv);

    TFrmMainOptions options;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--demo") == 0)
            options.demoLine = std::make_shared<VirtualLine>();

    TFrmMain window(options);
    window.show();
    return app.exec() == 0 ? 0 : 1;
}
