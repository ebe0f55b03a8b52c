#!/usr/bin/python3
# The Bluetooth LE mouse for the session tests, on the mock BlueZ daemon
# (python3-dbusmock's bluez5 template) of a private system bus: an adapter,
# a bonded mouse whose GATT objects are known (its mouse service with the
# Protocol Mode and two Report characteristics, buttons and movement), then,
# once the client asks for the movement reports and the test says go (a
# line on stdin), a move, a left click and
# the wheel three notches down. Then, with "vanish", at the next line the
# mouse's object goes.
#
# ble_mouse.py [vanish]; DBUS_SYSTEM_BUS_ADDRESS names the bus.
import sys
import time

import dbus

MOCK = 'org.freedesktop.DBus.Mock'
PROPS = 'org.freedesktop.DBus.Properties'
CHAR = 'org.bluez.GattCharacteristic1'
SERVICE = '2b080000-bdb5-f6eb-24ae-9d6ab282ab63'


def say(text):
    print(text, flush=True)


def wait_for(cond, seconds, what):
    end = time.monotonic() + seconds
    while not cond():
        if time.monotonic() > end:
            say('ble mouse: ' + what + ' did not come')
            sys.exit(1)
        time.sleep(0.05)


def main():
    bus = dbus.SystemBus()
    wait_for(lambda: bus.name_has_owner('org.bluez'), 30, 'the mock daemon')
    root = dbus.Interface(bus.get_object('org.bluez', '/'), 'org.bluez.Mock')
    root.AddAdapter('hci0', 'Test adapter')
    device = root.AddDevice('hci0', '00:11:22:33:44:55', 'Q9 Mouse')
    dev = bus.get_object('org.bluez', device)
    dev.UpdateProperties('org.bluez.Device1', {
        'UUIDs': dbus.Array([SERVICE], signature='s'),
        'Paired': True,
        'ServicesResolved': True,
    }, dbus_interface=MOCK)
    service = device + '/service0010'
    dev.AddObject(service, 'org.bluez.GattService1', {
        'UUID': SERVICE,
        'Device': dbus.ObjectPath(device),
        'Primary': True,
    }, [], dbus_interface=MOCK)
    chars = {}
    for name, handle, uuid in (('mode', 0x11, '00002a4e-0000-1000-8000-00805f9b34fb'),
                               ('buttons', 0x12, '00002a4d-0000-1000-8000-00805f9b34fb'),
                               ('movement', 0x13, '00002a4d-0000-1000-8000-00805f9b34fb')):
        path = '%s/char%04x' % (service, handle)
        dev.AddObject(path, CHAR, {
            'UUID': uuid,
            'Service': dbus.ObjectPath(service),
            'Value': dbus.Array([], signature='y'),
            'Notifying': False,
            'Flags': dbus.Array(['read', 'write-without-response', 'notify'], signature='s'),
        }, [
            ('ReadValue', 'a{sv}', 'ay', 'ret = dbus.Array([0, 0, 0], signature="y")'),
            ('WriteValue', 'aya{sv}', '', ''),
            ('StartNotify', '', '', ''),
            ('StopNotify', '', '', ''),
        ], dbus_interface=MOCK)
        chars[name] = bus.get_object('org.bluez', path)
    say('ble mouse: ready')

    def notifying():
        calls = chars['movement'].GetMethodCalls('StartNotify', dbus_interface=MOCK)
        return len(calls) > 0
    wait_for(notifying, 90, 'StartNotify')
    # The test says when the session shows.
    sys.stdin.readline()
    mode = chars['mode'].GetMethodCalls('WriteValue', dbus_interface=MOCK)
    say('ble mouse: protocol mode %s' % ' '.join('%02x' % b for b in mode[0][1][0]) if mode else
        'ble mouse: no protocol mode')

    def report(name, value):
        chars[name].EmitSignal(PROPS, 'PropertiesChanged', 'sa{sv}as', [
            CHAR, dbus.Dictionary({'Value': dbus.Array(value, signature='y', variant_level=1)}, signature='sv'),
            dbus.Array([], signature='s')], dbus_interface=MOCK)
        time.sleep(0.3)

    time.sleep(1)
    # 12-bit x and y: (40, 24).
    x, y = 40, 24
    for _ in range(3):
        report('movement', [x & 0xFF, (x >> 8) & 0x0F | (y & 0x0F) << 4, (y >> 4) & 0xFF])
    report('buttons', [1, 0, 0])
    report('buttons', [0, 0, 0])
    report('buttons', [0, 0xFD, 0])
    say('ble mouse: played')
    if len(sys.argv) > 1 and sys.argv[1] == 'vanish':
        sys.stdin.readline()
        adapter = dbus.Interface(bus.get_object('org.bluez', '/org/bluez/hci0'), 'org.bluez.Adapter1')
        adapter.RemoveDevice(device)
        say('ble mouse: gone')
    # Kept until the test ends it.
    while True:
        time.sleep(1)


if __name__ == '__main__':
    main()
