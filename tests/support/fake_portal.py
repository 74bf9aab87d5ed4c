#!/usr/bin/python3
"""A desktop portal that offers only GlobalShortcuts, for the Wayland test desktop (the portals of
this system offer none). It keeps what programs bind and, told so on its test interface, presses
a bound shortcut. It has no Screenshot: a program asking for one gets the bus's refusal.

Its test interface also sets how it answers, as the desktops' own backends were seen to:
  bind   BindShortcuts binds and answers with the list (the interface's own description)
  empty  BindShortcuts answers done with an empty list, and binds nothing
  kde    as KDE Plasma 5.27 was seen to: the shortcuts given to CreateSession are bound at once
         and its answer lists them; BindShortcuts answers done with an empty list
  listed the shortcuts given to CreateSession are bound at once, but only ListShortcuts lists
         them; BindShortcuts answers done with an empty list
  code2  CreateSession answers code 2 (a portal without a backend for the interface)

and whether it takes screenshots (SetScreenshots), as a desktop that asks the user first:
  none    no Screenshot method (the default)
  hold    the request stays unanswered, as while the desktop's dialog waits for the person
  allow   a request answers at once, or when switched to allow while held: a fresh file of
          the screen (grim) in a folder of the user, named by its uri
  deny    answers code 1, the user said no
  denied  answers code 2, and the permission store holds "no", as after an earlier no"""
import json
import os
import subprocess
import tempfile

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
TEST = "org.vantelo.test.FakePortal"


def bound_list(shortcuts):
    return [(str(i), {str(k): str(v) for k, v in o.items()}) for i, o in shortcuts]


def listed(bound):
    """What a desktop answers of its bound shortcuts: the trigger in its own words."""
    return dbus.Array([(i, dbus.Dictionary(
        {"description": o.get("description", ""),
         "trigger_description": o.get("preferred_trigger", "")}, signature="sv"))
        for i, o in bound], signature="(sa{sv})")


class Request(dbus.service.Object):
    def __init__(self, bus, path, portal=None):
        super().__init__(bus, path)
        self.portal = portal
        self.open = True

    @dbus.service.method("org.freedesktop.portal.Request")
    def Close(self):
        self.open = False
        if self.portal is not None:
            self.portal.closed += 1
        self.remove_from_connection()

    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.portal = portal
        self.path = path

    @dbus.service.method("org.freedesktop.portal.Session")
    def Close(self):
        self.portal.sessions.pop(self.path, None)
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.sessions = {}  # session path -> list of (id, options)
        self.keep = []
        self.mode = "bind"
        self.tokens = []  # the session tokens asked for, in order
        self.screenshots = "none"
        self.held = []  # screenshot requests left unanswered
        self.closed = 0  # requests the program closed
        self.files = []  # the screenshot files handed out

    def answer(self, sender, token, results, code=0):
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path)
        self.keep.append(request)

        def send():
            request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        GLib.idle_add(send)
        return dbus.ObjectPath(path)

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.tokens.append(str(options["session_handle_token"]))
        if self.mode == "code2":
            return self.answer(sender, options["handle_token"], {}, code=2)
        session = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"),
                                        options["session_handle_token"])
        given = options.get("shortcuts", [])
        self.sessions[session] = bound_list(given) if self.mode in ("kde", "listed") else []
        Session(self.bus, session, self)
        results = {"session_handle": dbus.String(session)}
        if self.mode == "kde":
            results["shortcuts"] = listed(self.sessions[session])
        return self.answer(sender, options["handle_token"], results)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        if self.mode != "bind":
            return self.answer(sender, options["handle_token"],
                               {"shortcuts": dbus.Array([], signature="(sa{sv})")})
        self.sessions[str(session)] = bound_list(shortcuts)
        return self.answer(sender, options["handle_token"],
                           {"shortcuts": listed(self.sessions[str(session)])})

    @dbus.service.method(SHORTCUTS, in_signature="oa{sv}", out_signature="o",
                         sender_keyword="sender")
    def ListShortcuts(self, session, options, sender=None):
        return self.answer(sender, options["handle_token"],
                           {"shortcuts": listed(self.sessions.get(str(session), []))})

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SHORTCUTS and name == "version":
            return dbus.UInt32(1, variant_level=1)
        raise dbus.exceptions.DBusException("no such property",
                                            name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(TEST, in_signature="s")
    def SetMode(self, mode):
        self.mode = str(mode)

    @dbus.service.method("org.freedesktop.portal.Screenshot", in_signature="sa{sv}",
                         out_signature="o", sender_keyword="sender")
    def Screenshot(self, parent, options, sender=None):
        if self.screenshots == "none":
            raise dbus.exceptions.DBusException(
                "no screenshots here", name="org.freedesktop.DBus.Error.UnknownMethod")
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), options["handle_token"])
        request = Request(self.bus, path, self)
        if self.screenshots == "hold":
            self.held.append(request)
        else:
            GLib.idle_add(lambda: self.answer_screenshot(request) and False)
        return dbus.ObjectPath(path)

    def answer_screenshot(self, request):
        if not request.open:
            return
        if self.screenshots == "allow":
            folder = tempfile.mkdtemp(prefix="portal-", dir=os.environ["HOME"])
            name = os.path.join(folder, "Screenshot.png")
            subprocess.run(["grim", "-t", "png", name], check=True)
            self.files.append(name)
            request.Response(dbus.UInt32(0), dbus.Dictionary(
                {"uri": "file://" + name}, signature="sv"))
        else:
            request.Response(dbus.UInt32(1 if self.screenshots == "deny" else 2),
                             dbus.Dictionary({}, signature="sv"))
        request.remove_from_connection()
        request.open = False

    @dbus.service.method(TEST, in_signature="s")
    def SetScreenshots(self, mode):
        """Also answers the requests held so far, the way the new mode says."""
        self.screenshots = str(mode)
        if mode != "hold":
            held, self.held = self.held, []
            for request in held:
                self.answer_screenshot(request)

    @dbus.service.method(TEST, out_signature="s")
    def Screenshots(self):
        return json.dumps({"held": sum(1 for r in self.held if r.open), "closed": self.closed,
                           "files": self.files})

    @dbus.service.method(TEST, out_signature="as")
    def Tokens(self):
        return self.tokens

    @dbus.service.method(TEST, out_signature="s")
    def Bound(self):
        return json.dumps(self.sessions)

    @dbus.service.method(TEST, in_signature="s", out_signature="b")
    def Press(self, shortcut):
        for session, bound in self.sessions.items():
            if any(i == shortcut for i, _ in bound):
                self.Activated(dbus.ObjectPath(session), shortcut, dbus.UInt64(0),
                               dbus.Dictionary({}, signature="sv"))
                return True
        return False


class PermissionStore(dbus.service.Object):
    def __init__(self, bus, portal):
        super().__init__(bus, "/org/freedesktop/impl/portal/PermissionStore")
        self.portal = portal

    @dbus.service.method("org.freedesktop.impl.portal.PermissionStore", in_signature="ss",
                         out_signature="a{sas}v")
    def Lookup(self, table, id):
        if table != "screenshot" or self.portal.screenshots != "denied":
            raise dbus.exceptions.DBusException(
                "not found", name="org.freedesktop.portal.Error.NotFound")
        return (dbus.Dictionary({"": ["no"]}, signature="sas"),
                dbus.Byte(0, variant_level=1))


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus)
    store = PermissionStore(bus, portal)
    name = dbus.service.BusName(NAME, bus)  # released when collected
    store_name = dbus.service.BusName("org.freedesktop.impl.portal.PermissionStore", bus)
    GLib.MainLoop().run()
    del portal, store, name, store_name


if __name__ == "__main__":
    main()
