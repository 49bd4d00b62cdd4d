# The slide show of LibreOffice Impress, steered over UNO for the program (TImpressShow starts
# it beside its soffice): loads the private copy read-only, starts the looping full-screen
# show and answers one command a line on standard input with one line on standard output.
#
#   arguments: pipe name, document URL, seconds to wait for LibreOffice and the show
#   reports:   "ready <slide count>" once the show runs, or "error <text>" and exit
#   commands:  "goto <n>" -> "ok"; "position" -> "position <n>" (both 1-based);
#              "close" (or end of input) -> ends the show and LibreOffice, "closed"
import sys
import time

import uno
from com.sun.star.awt.PosSize import POSSIZE
from com.sun.star.beans import PropertyValue

POLL_SECONDS = 0.05


def reply(text):
    sys.stdout.write(" ".join(str(text).split()) + "\n")
    sys.stdout.flush()


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def connect(pipe, deadline):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    while True:
        try:
            return resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
        except Exception:  # LibreOffice is still starting (or restarting with a new profile)
            if time.monotonic() > deadline:
                raise RuntimeError("LibreOffice did not open its UNO pipe in time")
            time.sleep(POLL_SECONDS)


def start_show(context, url, deadline):
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    # Not Hidden: starting a show on a hidden document ends LibreOffice.
    document = desktop.loadComponentFromURL(url, "_blank", 0, (prop("ReadOnly", True),))
    if document is None or not hasattr(document, "getPresentation"):
        raise RuntimeError("the file did not open as a presentation")
    # The editing window goes off the screen; hiding it would take the show with it.
    document.getCurrentController().getFrame().getContainerWindow().setPosSize(-4000, -4000, 800, 600, POSSIZE)
    show = document.getPresentation()
    show.IsEndless = True  # after the last slide comes the first, never the end of the show
    show.Pause = 0
    show.IsFullScreen = True
    show.start()
    while True:
        controller = show.getController()
        if controller is not None and controller.isRunning():
            return desktop, document, show, controller
        if time.monotonic() > deadline:
            raise RuntimeError("the slide show did not start in time")
        time.sleep(POLL_SECONDS)


def serve(controller):
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] == "goto" and len(words) == 2:
                controller.gotoSlideIndex(int(words[1]) - 1)
                reply("ok")
            elif words[0] == "position":
                reply("position %d" % (controller.getCurrentSlideIndex() + 1))
            elif words[0] == "close":
                return
            else:
                reply("error unknown command: " + line)
        except Exception as error:
            reply("error %s: %s" % (words[0], error))


def main():
    pipe, url, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    deadline = time.monotonic() + seconds
    try:
        desktop, document, show, controller = start_show(connect(pipe, deadline), url, deadline)
    except Exception as error:
        reply("error %s" % error)
        return 1
    reply("ready %d" % controller.getSlideCount())
    serve(controller)
    for step in (show.end, lambda: document.close(True), desktop.terminate):
        try:
            step()
        except Exception:  # LibreOffice may be gone already; the program ends it anyway
            pass
    reply("closed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
