// The .NET binding, compiled from bindings/dotnet/ with this program, over the real host library
// (reached as "Zorbelt.dll" through the dllmap beside the program) and the simulated bus. Each
// case is one command-line argument; ctest runs them one per process.
//
// ctest plugs WARM0001 before the program starts, as a user plugs an adapter in before running
// a program: the program's first look at the table finds it in slot 0, and the cases' own
// adapters take slots from 1 on.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Text;
using System.Threading;
using Zorbelt;
using Zorbelt.Native;

static class BindingTest
{
    const string WarmUp = "WARM0001";
    static readonly byte[] JedecId = { 0xEF, 0x40, 0x18 };
    static readonly List<string> failures = new List<string>();

    static int Main(string[] args)
    {
        var cases = new Dictionary<string, Action>
        {
            ["every-export-through-the-declarations"] = EveryExportThroughTheDeclarations,
            ["adapter-takes-spans-and-returns-values"] = AdapterTakesSpansAndReturnsValues,
            ["open-by-serial-matches-exactly"] = OpenBySerialMatchesExactly,
            ["failures-name-the-export-and-the-cause"] = FailuresNameTheExportAndTheCause,
            ["out-of-step-until-reset"] = OutOfStepUntilReset,
            ["each-failure-says-its-own-cause"] = EachFailureSaysItsOwnCause,
            ["an-adapter-belongs-to-the-adapter-it-opened"] = AnAdapterBelongsToTheAdapterItOpened,
            ["buffer-ranges-and-reads-of-nothing-are-refused"] = BufferRangesAndReadsOfNothingAreRefused,
            ["threads-sharing-an-adapter"] = ThreadsSharingAnAdapter,
            ["hot-plug-on-the-monitor-thread"] = HotPlugOnTheMonitorThread,
            ["a-short-read-says-how-many-bytes-arrived"] = AShortReadSaysHowManyBytesArrived,
            ["a-second-process-counts-from-its-own-log"] = ASecondProcessCountsFromItsOwnLog,
        };
        if (args.Length == 1 && args[0] == "--list")
        {
            // One case a line: the build registers each as a test of its own.
            foreach (string name in cases.Keys) Console.WriteLine(name);
            return 0;
        }
        if (args.Length == 1 && args[0] == "--hold-the-log")
        {
            // The library loaded (and its log opened) until stdin ends.
            Library.Adapters();
            Console.WriteLine("ready");
            Console.In.ReadToEnd();
            return 0;
        }
        if (args.Length != 1 || !cases.ContainsKey(args[0]))
        {
            Console.Error.WriteLine("usage: BindingTest.exe " + string.Join("|", cases.Keys));
            return 2;
        }
        Equal(WarmUp, string.Join(",", Library.Adapters().Select(a => a.Serial)),
              "the adapter plugged in before the program started, at the first look");
        try
        {
            if (failures.Count == 0) cases[args[0]]();
        }
        catch (Exception e)
        {
            failures.Add("unexpected " + e);
        }
        foreach (string f in failures) Console.Error.WriteLine("FAILED: " + f);
        int rc = failures.Count == 0 ? 0 : 1;
        if (args[0] == "hot-plug-on-the-monitor-thread")
        {
            // Mono, unlike the .NET runtimes, waits at exit for every thread that ever ran
            // managed code, and the library's monitor thread lives until the library unloads,
            // after that wait: the process ends here instead.
            Console.Error.Flush();
            Console.Out.Flush();
            _exit(rc);
        }
        return rc;
    }

    [System.Runtime.InteropServices.DllImport("libc")]
    static extern void _exit(int status);

    // --- Checks
    static void Check(bool ok, string what)
    {
        if (!ok) failures.Add(what);
    }

    static void Equal<T>(T expected, T actual, string what) =>
        Check(EqualityComparer<T>.Default.Equals(expected, actual), $"{what}: expected {expected}, got {actual}");

    static void Bytes(byte[] expected, byte[] actual, string what) =>
        Check(expected.SequenceEqual(actual), $"{what}: expected {Hex(expected)}, got {Hex(actual)}");

    static string Hex(byte[] b) => b == null ? "null" : BitConverter.ToString(b);

    static E Throws<E>(Action action, string what) where E : Exception
    {
        try
        {
            action();
        }
        catch (E e)
        {
            return e;
        }
        catch (Exception e)
        {
            failures.Add($"{what}: threw {e.GetType().Name} ({e.Message}), not {typeof(E).Name}");
            return null;
        }
        failures.Add($"{what}: threw nothing");
        return null;
    }

    static void ThrowsFrom(string export, Action action, string what)
    {
        ZorbeltException e = Throws<ZorbeltException>(action, what);
        if (e == null) return;
        Equal(export, e.Export, what + ", the export");
        Check(e.Message.StartsWith(export + " failed: ") && e.Cause.Length > 0,
              $"{what}: the message names the export and a cause: {e.Message}");
    }

    static byte[] Counting(int length, int from) =>
        Enumerable.Range(from, length).Select(i => (byte)i).ToArray();

    // zorbelt-sim returns once every listening process has handled the event.
    static void Sim(params string[] args)
    {
        var start = new ProcessStartInfo(Environment.GetEnvironmentVariable("ZORBELT_SIM"),
                                         string.Join(" ", args)) { UseShellExecute = false };
        using (Process p = Process.Start(start))
        {
            p.WaitForExit();
            if (p.ExitCode != 0) throw new Exception("zorbelt-sim " + string.Join(" ", args) + " failed");
        }
    }

    static SlotState StateOf(byte index) =>
        Library.Adapters().Where(a => a.Index == index).Select(a => a.State)
               .DefaultIfEmpty(SlotState.NotPresent).First();

    // --- Cases

    // The plain declarations, array overloads and records, one call per export, with each output
    // argument read back.
    static void EveryExportThroughTheDeclarations()
    {
        Sim("plug", "NT000001");
        byte warm = NativeMethods.Zorbelt_OpenDeviceByNumber(WarmUp);  // OpenDevice's walk passes it
        Equal((byte)0, warm, "OpenDeviceByNumber, the warm-up adapter");
        byte i = NativeMethods.Zorbelt_OpenDeviceByNumber("NT000001");
        Equal((byte)1, i, "OpenDeviceByNumber");
        var serial = new byte[NativeMethods.SerialFieldSize];
        Equal(NativeMethods.DevExistOpened, NativeMethods.Zorbelt_GetSerialNo(i, serial), "GetSerialNo's state");
        Bytes(Encoding.ASCII.GetBytes("NT000001\0\0"), serial, "GetSerialNo's field");
        Equal((byte)0, NativeMethods.Zorbelt_SetUSBNotify(1, null), "SetUSBNotify");

        var spi = new SPIConfig(Counting(SPIConfig.Size, 0xA0));
        Equal((byte)1, NativeMethods.Zorbelt_SPISetConfig(i, ref spi), "SPISetConfig");
        var spiBack = new SPIConfig(new byte[SPIConfig.Size]);
        Equal((byte)1, NativeMethods.Zorbelt_SPIGetConfig(i, ref spiBack), "SPIGetConfig");
        Bytes(spi.Bytes, spiBack.Bytes, "the 12-byte SPI record read back");
        var trig = new TrigConfig(Counting(TrigConfig.Size, 0x30));
        Equal((byte)1, NativeMethods.Zorbelt_TrigSetConfig(i, ref trig), "TrigSetConfig");
        var trigBack = new TrigConfig(new byte[TrigConfig.Size]);
        Equal((byte)1, NativeMethods.Zorbelt_TrigGetConfig(i, ref trigBack), "TrigGetConfig");
        Bytes(trig.Bytes, trigBack.Bytes, "the 56-byte trigger record read back");

        var id = new byte[3];
        Equal((byte)1, NativeMethods.Zorbelt_SPIRead(i, new byte[] { 0x9F }, 1, id, 3, 1000), "SPIRead");
        Bytes(JedecId, id, "SPIRead's data");
        var duplex = new byte[4];
        Equal((byte)1, NativeMethods.Zorbelt_SPITransfer(i, new byte[] { 0x9F, 0, 0, 0 }, duplex, 4, 1000),
              "SPITransfer");
        Bytes(new byte[] { 0xFF, 0xEF, 0x40, 0x18 }, duplex, "SPITransfer's input");
        Equal((byte)1, NativeMethods.Zorbelt_SPIWrite(i, new byte[] { 0x06 }, 1, new byte[0], 0, 1000), "SPIWrite");

        Equal((byte)1, NativeMethods.Zorbelt_GPIOSetConfig(i, 0x0F), "GPIOSetConfig");
        uint gpioConfig = 0;
        Equal((byte)1, NativeMethods.Zorbelt_GPIOGetConfig(i, ref gpioConfig), "GPIOGetConfig");
        Equal(0x0Fu, gpioConfig, "GPIOGetConfig's word");
        Equal((byte)1, NativeMethods.Zorbelt_GPIOWrite(i, 0x05, 0xA5), "GPIOWrite");
        byte inputs = 0;
        Equal((byte)1, NativeMethods.Zorbelt_GPIORead(i, ref inputs), "GPIORead");
        Equal((byte)0xF5, inputs, "GPIORead's byte");

        Equal((byte)1, NativeMethods.Zorbelt_InitFIFO(i), "InitFIFO");
        Equal((byte)1, NativeMethods.Zorbelt_EnableTrig(i, 1), "EnableTrig");
        Equal((byte)1, NativeMethods.Zorbelt_GPIOWrite(i, 0x0A, 0), "GPIOWrite, an input edge");
        uint left = 0;
        Equal((byte)1, NativeMethods.Zorbelt_GetFIFOLeft(i, ref left), "GetFIFOLeft");
        Equal(16u, left, "GetFIFOLeft's count");
        var captures = new byte[64];
        uint delivered = 0;
        Equal((byte)1, NativeMethods.Zorbelt_ReadFIFO(i, captures, 64, ref delivered), "ReadFIFO");
        Equal(16u, delivered, "ReadFIFO's count");
        Check(captures.Take(16).Any(b => b != 0) && captures.Skip(16).All(b => b == 0),
              "ReadFIFO's captures: " + Hex(captures));
        Equal((byte)1, NativeMethods.Zorbelt_EnableTrig(i, 0), "EnableTrig off");

        byte[] text = Encoding.ASCII.GetBytes("declared");
        Equal((byte)1, NativeMethods.Zorbelt_BuffWrite(i, 0x120, text, (ushort)text.Length, 1000), "BuffWrite");
        var back = new byte[text.Length];
        Equal((byte)1, NativeMethods.Zorbelt_BuffRead(i, 0x120, back, (ushort)back.Length, 1000), "BuffRead");
        Bytes(text, back, "BuffRead's data");

        var version = new byte[NativeMethods.VersionSize];
        Equal((byte)1, NativeMethods.Zorbelt_GetVersion(i, 0, version), "GetVersion 0");
        Check(Encoding.ASCII.GetString(version).StartsWith("Zorbelt_DLL_V02;"), "the build text: " + Hex(version));
        for (byte type = 1; type <= 3; ++type)
        {
            version = new byte[NativeMethods.VersionSize];
            Equal((byte)1, NativeMethods.Zorbelt_GetVersion(i, type, version), "GetVersion " + type);
            Check(version.Any(b => b != 0), $"GetVersion {type}'s record: {Hex(version)}");
        }

        Equal((byte)1, NativeMethods.Zorbelt_ResetDevice(i), "ResetDevice");
        Equal((byte)1, NativeMethods.Zorbelt_CloseDevice(i), "CloseDevice");
        Equal(SlotState.Closed, StateOf(i), "the slot after CloseDevice");
        Equal(i, NativeMethods.Zorbelt_OpenDevice(), "OpenDevice");
        Equal((byte)1, NativeMethods.Zorbelt_CloseDeviceByNumber("NT000001"), "CloseDeviceByNumber");
        Equal(SlotState.Closed, StateOf(i), "the slot after CloseDeviceByNumber");
        Equal(i, NativeMethods.Zorbelt_OpenDeviceByNumber("NT000001"), "OpenDeviceByNumber again");
        Equal((byte)1, NativeMethods.Zorbelt_DFUMode(i), "DFUMode");
        inputs = 0x5A;
        Equal((byte)0, NativeMethods.Zorbelt_GPIORead(i, ref inputs), "GPIORead after DFUMode");
        Equal((byte)0x5A, inputs, "GPIORead's byte is left alone on failure");
        NativeMethods.Zorbelt_CloseDevice(i);
        NativeMethods.Zorbelt_CloseDevice(warm);
    }

    // The idiomatic layer with spans that are slices of larger arrays: the library writes and
    // reads exactly the slice, the bytes around it stay as they were.
    static void AdapterTakesSpansAndReturnsValues()
    {
        Sim("plug", "NT000002");
        byte slot;
        using (var a = new Adapter("NT000002"))
        {
            slot = a.Index;
            Equal("NT000002", a.Serial, "Serial");
            Equal(SlotState.Open, StateOf(slot), "the slot while the Adapter lives");

            byte[] spi = Counting(12, 1);
            a.SetSpiConfig(spi);
            Bytes(spi, a.SpiConfig(), "the SPI record");
            byte[] trig = Counting(56, 100);
            a.SetTriggerConfig(trig);
            Bytes(trig, a.TriggerConfig(), "the trigger record");

            Bytes(JedecId, a.SpiRead(new byte[] { 0x9F }, 3), "SpiRead");
            var frame = Enumerable.Repeat((byte)0xCC, 8).ToArray();
            var command = new byte[] { 0x00, 0x9F, 0x00 };
            a.SpiReadInto(command.AsSpan(1, 1), frame.AsSpan(2, 3));
            Bytes(new byte[] { 0xCC, 0xCC, 0xEF, 0x40, 0x18, 0xCC, 0xCC, 0xCC }, frame, "SpiReadInto a slice");
            Bytes(new byte[] { 0xFF, 0xEF, 0x40, 0x18 }, a.SpiTransfer(new byte[] { 0x9F, 0, 0, 0 }), "SpiTransfer");
            a.SpiWrite(new byte[] { 0x06 });

            a.SetGpioConfig(0x0F);
            Equal(0x0Fu, a.GpioConfig(), "GpioConfig");
            a.GpioWrite(0x05, 0xA5);
            Equal((byte)0xF5, a.GpioRead(), "GpioRead");

            a.InitFifo();
            a.EnableTrigger(true);
            a.GpioWrite(0x0A, 0);
            Equal(16u, a.FifoLeft(), "FifoLeft");
            var fifo = Enumerable.Repeat((byte)0xCC, 40).ToArray();
            Equal(16, a.ReadFifoInto(fifo.AsSpan(4, 32)), "ReadFifoInto");
            Check(fifo.Take(4).Concat(fifo.Skip(36)).All(b => b == 0xCC),
                  "ReadFifoInto stays in its slice: " + Hex(fifo));
            Equal(0, a.ReadFifo(64).Length, "ReadFifo once the FIFO is empty");
            a.EnableTrigger(false);

            var source = Encoding.ASCII.GetBytes("..spans..");
            a.BufferWrite(0x3C5, source.AsSpan(2, 5));
            Equal("spans", Encoding.ASCII.GetString(a.BufferRead(0x3C5, 5)), "BufferRead");
            var into = Enumerable.Repeat((byte)'-', 9).ToArray();
            a.BufferReadInto(0x3C5, into.AsSpan(2, 5));
            Equal("--spans--", Encoding.ASCII.GetString(into), "BufferReadInto a slice");

            Check(Encoding.ASCII.GetString(a.Version(VersionType.Library)).StartsWith("Zorbelt_DLL_V02;"),
                  "Version(Library)");
            Equal(50, a.Version(VersionType.Firmware2).Length, "Version(Firmware2)'s length");
            Equal(Encoding.ASCII.GetString(a.Version(VersionType.Library)), Library.Version(), "Library.Version");
            a.Reset();
            Equal(3, a.Exclusive(x => x.SpiRead(new byte[] { 0x9F }, 3).Length), "Exclusive");
        }
        Equal(SlotState.Closed, StateOf(slot), "the slot after Dispose");
        using (new Adapter(WarmUp))  // the first in the table
        using (var first = new Adapter())
            Equal(slot, first.Index, "the first adapter present and closed");
    }

    static void OpenBySerialMatchesExactly()
    {
        Sim("plug", "NT100000");  // serials that begin with the ones after them
        Sim("plug", "NT10000");   // GetSerialNo reads "NT10000#": the '#' ends the serial
        Sim("plug", "NT1000");
        Equal("WARM0001,NT100000,NT10000,NT1000", string.Join(",", Library.Adapters().Select(a => a.Serial)),
              "the serial numbers in the table");
        Throws<ZorbeltNoSuchAdapterException>(() => new Adapter("NT100"), "a serial no slot has");
        Throws<ZorbeltNoSuchAdapterException>(() => new Adapter("nt100000"), "the serial in lower case");
        Throws<ArgumentException>(() => new Adapter(""), "an empty serial");
        Throws<ArgumentNullException>(() => new Adapter(null), "no serial");
        Check(Library.Adapters().Skip(1).All(a => a.State == SlotState.Closed), "nothing was opened on the way");
        OpensItsOwnSlot(new[] { "NT100000", "NT10000", "NT1000" });
        using (var a = new Adapter("NT100000"))
        {
            ThrowsFrom("Zorbelt_OpenDeviceByNumber", () => new Adapter("NT100000"), "an adapter open already");
            var busy = Throws<ZorbeltException>(() => new Adapter("NT100000"), "an adapter open already");
            Equal(LastError.Busy, busy?.Code, "an adapter open already, the code");
        }
        // The shorter serial first in the table.
        foreach (string serial in new[] { "NT100000", "NT10000", "NT1000" }) Sim("unplug", serial);
        Sim("plug", "AB12");
        Sim("plug", "AB123");
        OpensItsOwnSlot(new[] { "AB12", "AB123" });
    }

    // The adapters with these serials, in slots 1, 2 and on.
    static void OpensItsOwnSlot(string[] serials)
    {
        for (int slot = serials.Length; slot >= 1; --slot)
            using (var a = new Adapter(serials[slot - 1]))
            {
                Equal((byte)slot, a.Index, $"the adapter whose serial is exactly {serials[slot - 1]}");
                Equal(serials[slot - 1], a.Serial, $"the serial of {serials[slot - 1]}");
            }
    }

    // Once its adapter is unplugged an Adapter says so, also once another adapter has taken its
    // slot and this program has opened that one: its calls never reach the other adapter, and
    // its Dispose leaves the other one open.
    static void AnAdapterBelongsToTheAdapterItOpened()
    {
        Sim("plug", "NT000010");
        var gone = new Adapter("NT000010");
        byte slot = gone.Index;
        Sim("unplug", "NT000010");
        Sim("plug", "NT000011");
        Equal(SlotState.Closed, StateOf(slot), "the new adapter in the old one's slot");
        var calls = new Dictionary<string, Action>
        {
            ["Zorbelt_GetSerialNo"] = () => { string s = gone.Serial; },
            ["Zorbelt_GPIORead"] = () => gone.GpioRead(),
            ["Zorbelt_GPIOSetConfig"] = () => gone.SetGpioConfig(0),
            ["Zorbelt_GetFIFOLeft"] = () => gone.FifoLeft(),
        };
        AllSayGone(calls, "after another adapter took the slot", null);
        using (var other = new Adapter("NT000011"))
        {
            Equal(slot, other.Index, "the other adapter's slot");
            other.SetGpioConfig(0x12);
            AllSayGone(calls, "with the other adapter open in the slot", "no longer present");
            gone.Dispose();
            Equal(SlotState.Open, StateOf(slot), "the other adapter after the old one's Dispose");
            Equal("NT000011", other.Serial, "the other adapter's serial");
            Equal(0x12u, other.GpioConfig(), "the other adapter's settings, untouched");
        }
    }

    // Each call throws ZorbeltGoneException; `cause` is what it must say, or null for either the
    // library's "the adapter was unplugged" or "no longer present".
    static void AllSayGone(Dictionary<string, Action> calls, string when, string cause)
    {
        foreach (var call in calls)
        {
            var e = Throws<ZorbeltGoneException>(call.Value, $"{call.Key} {when}");
            if (e == null) continue;
            Equal(call.Key, e.Export, $"{call.Key} {when}, the export");
            Equal(LastError.DeviceNotConnected, e.Code, $"{call.Key} {when}, the code");
            Check(cause != null ? e.Message.Contains(cause)
                                : e.Message.Contains("no longer present") || e.Message.Contains("was unplugged"),
                  $"{call.Key} {when}: {e.Message}");
        }
    }

    // The adapter wraps a buffer block that runs past 0xFFFF to address 0, and reads of nothing
    // always fail: both are argument errors, before any request.
    static void BufferRangesAndReadsOfNothingAreRefused()
    {
        Sim("plug", "NT000012");
        using (var a = new Adapter("NT000012"))
        {
            a.BufferWrite(0, new byte[] { 0x11, 0x11, 0x11, 0x11 });
            var xyzw = Encoding.ASCII.GetBytes("XYZW");
            Throws<ArgumentOutOfRangeException>(() => a.BufferWrite(0xFFFE, xyzw), "4 bytes at 0xFFFE");
            Throws<ArgumentOutOfRangeException>(() => a.BufferRead(0xFFF0, 17), "17 bytes at 0xFFF0");
            Throws<ArgumentOutOfRangeException>(() => a.BufferReadInto(0xFFF0, new byte[17]), "17 bytes into a span");
            Throws<ArgumentOutOfRangeException>(() => a.BufferRead(0, 0), "a buffer read of nothing");
            Throws<ArgumentOutOfRangeException>(() => a.SpiRead(new byte[] { 0x9F }, 0), "an SPI read of nothing");
            Throws<ArgumentOutOfRangeException>(() => a.SpiTransfer(new byte[0]), "an SPI exchange of nothing");
            Bytes(new byte[] { 0x11, 0x11, 0x11, 0x11 }, a.BufferRead(0, 4), "the buffer's start, unwrapped");
            a.BufferWrite(0xFFFC, xyzw);  // the last bytes are there to use
            Bytes(xyzw, a.BufferRead(0xFFFC, 4), "the buffer's last bytes");
        }
    }

    static void FailuresNameTheExportAndTheCause()
    {
        using (new Adapter(WarmUp))  // now no adapter is present and closed
            ThrowsFrom("Zorbelt_OpenDevice", () => new Adapter(), "OpenDevice with nothing to open");
        Sim("plug", "NT000003");
        var a = new Adapter("NT000003");
        Throws<ArgumentException>(() => a.SpiRead(new byte[57], 1), "57 command bytes, which the call would cut");
        Throws<ArgumentException>(() => a.SetSpiConfig(new byte[11]), "an SPI record of 11 bytes");
        Throws<ArgumentException>(() => a.SetTriggerConfig(new byte[57]), "a trigger record of 57 bytes");
        a.EnterDfu();
        ThrowsFrom("Zorbelt_GPIORead", () => a.GpioRead(), "GpioRead after EnterDfu");
        a.Dispose();
        Throws<ObjectDisposedException>(() => a.GpioRead(), "a call after Dispose");
        a.Dispose();  // a second Dispose does nothing
    }

    // The simulator's fault script, through the simulator library the host library has loaded
    // (mapped to it in the program's .config): a record of match, timing, flags, reply class,
    // delay, error and largest count.
    [System.Runtime.InteropServices.DllImport("zorbelt_sim",
        EntryPoint = "_ZN7zorbelt3sim14bus_push_faultEPKcRKNS0_5FaultE")]
    static extern bool BusPushFault(string serial, byte[] fault);

    const byte FaultWrite = 1, FaultRead = 2;  // which requests a fault waits for
    const byte EndsNow = 0, EndsAfter = 1;      // when the request completes

    // `cutTo`: the request moves at most that many bytes.
    static void PushFault(string serial, byte match, byte timing, uint delayMs = 0, uint error = 0,
                          uint? cutTo = null)
    {
        var fault = new byte[16];
        fault[0] = match;
        fault[1] = timing;
        fault[2] = cutTo.HasValue ? (byte)1 : (byte)0;  // kFaultLimitCount
        BitConverter.GetBytes(cutTo ?? 0).CopyTo(fault, 12);
        BitConverter.GetBytes(delayMs).CopyTo(fault, 4);
        BitConverter.GetBytes(error).CopyTo(fault, 8);
        Check(BusPushFault(serial, fault), "the simulator took the fault");
    }

    static void LateReply(string serial, uint delayMs) => PushFault(serial, FaultRead, EndsAfter, delayMs);

    // A read cut short says how many bytes came, from this process's log: a count of none too,
    // never an earlier read's line, nothing while the trace is off or when the request was cut
    // rather than the data.
    static void AShortReadSaysHowManyBytesArrived()
    {
        Sim("plug", "NT000009");
        using (var a = new Adapter("NT000009"))
        {
            var read = new byte[] { 0x03, 0, 0, 0 };
            var cases = new (string what, byte match, uint cutTo, bool trace, Action call, int? arrived)[]
            {
                ("buffer read", FaultRead, 100, true, () => a.BufferRead(0, 4096), 100),
                ("spi read of none", FaultRead, 0, true, () => a.SpiRead(read, 4096), 0),
                ("spi transfer", FaultRead, 100, true, () => a.SpiTransfer(new byte[4096]), 100),
                ("request cut short", FaultWrite, 1, true, () => a.SpiRead(read, 4096), null),
                ("trace off", FaultRead, 100, false, () => a.BufferRead(0, 4096), null),
            };
            foreach (var c in cases)
            {
                Library.SetTrace(c.trace);
                PushFault("NT000009", c.match, EndsNow, cutTo: c.cutTo);
                var e = Throws<ZorbeltShortDataException>(c.call, c.what);
                Library.SetTrace(true);
                if (e != null)
                {
                    Equal(LastError.ShortData, e.Code, c.what + ", the code");
                    Equal(4096, e.Asked, c.what + ", asked");
                    Equal(c.arrived, e.Arrived, c.what + ", arrived");
                    string count = c.arrived.HasValue ? $": {c.arrived} of 4096 bytes arrived" : "";
                    Equal(e.Export + " failed: fewer bytes moved than asked" + count, e.Message, c.what);
                }
                a.Reset();
            }
        }
    }

    // A process that finds Zorbelt.log written by another one writes a log of its own beside it,
    // and the count comes from that one.
    static void ASecondProcessCountsFromItsOwnLog()
    {
        string directory = System.IO.Path.Combine(System.IO.Path.GetTempPath(),
                                                  "dotnet-second-" + Process.GetCurrentProcess().Id);
        System.IO.Directory.CreateDirectory(directory);
        using (Process first = StartIn(directory, "--hold-the-log", true))
        {
            Equal("ready", first.StandardOutput.ReadLine(), "the first process loaded the library");
            using (Process second = StartIn(directory, "a-short-read-says-how-many-bytes-arrived", false))
            {
                second.WaitForExit();
                Equal(0, second.ExitCode, "the second process's short reads");
            }
            first.StandardInput.Close();
            first.WaitForExit();
        }
        Equal(1, System.IO.Directory.GetFiles(directory, "Zorbelt-*.log").Length,
              "logs of a second process");
        System.IO.Directory.Delete(directory, true);
    }

    // This program, run with `argument` in `directory` by the same runtime.
    static Process StartIn(string directory, string argument, bool piped) =>
        Process.Start(new ProcessStartInfo(Process.GetCurrentProcess().MainModule.FileName,
                                           $"\"{typeof(BindingTest).Assembly.Location}\" {argument}")
        {
            UseShellExecute = false, WorkingDirectory = directory,
            RedirectStandardInput = piped, RedirectStandardOutput = piped,
        });

    // A reply that came too late is still on the pipe: the library sends nothing more until a
    // reset, and the binding says so; an adapter that has gone is not called out of step.
    static void OutOfStepUntilReset()
    {
        Sim("plug", "NT000006");
        using (var a = new Adapter("NT000006"))
        {
            a.SetGpioConfig(0xFF);
            a.GpioWrite(0xA5, 0);
            LateReply("NT000006", 250);
            var first = Throws<ZorbeltException>(() => a.GpioRead(), "the read whose reply came late");
            Check(!(first is ZorbeltOutOfStepException), "the first failure is an ordinary one");
            Equal(LastError.Timeout, first?.Code, "the late reply's code");
            Equal("timed out", first?.Cause, "the late reply's cause");
            var e = Throws<ZorbeltOutOfStepException>(() => a.GpioConfig(), "GpioConfig after it");
            if (e != null)
            {
                Equal("Zorbelt_GPIOGetConfig", e.Export, "the export");
                Equal(LastError.OutOfStep, e.Code, "the code");
                Check(e.Message.Contains("Reset()"), "the message says to reset: " + e.Message);
            }
            Throws<ZorbeltOutOfStepException>(() => a.GpioWrite(1, 2), "GpioWrite after it");
            Equal(0u, a.FifoLeft(), "the driver's requests go on");
            a.Reset();
            Equal(0xFFu, a.GpioConfig(), "the GPIO settings after the reset");
            Equal((byte)0xA5, a.GpioRead(), "the GPIO inputs after the reset");
        }
        Sim("plug", "NT000007");
        using (var a = new Adapter("NT000007"))
        {
            Sim("unplug", "NT000007");
            for (int call = 0; call < 2; ++call)
            {
                var e = Throws<ZorbeltException>(() => a.GpioRead(), $"call {call} after the unplug");
                Check(!(e is ZorbeltOutOfStepException), $"call {call} after the unplug: {e?.Message}");
            }
        }
    }

    // Each failure says its own cause, from the code the library left: writes refused at once,
    // reads of nothing, an adapter unplugged in the middle of a long read, and a serial no adapter
    // has after all of those.
    static void EachFailureSaysItsOwnCause()
    {
        Sim("plug", "NT000008");
        using (var a = new Adapter("NT000008"))
        {
            for (int i = 0; i < 2; ++i)
            {
                PushFault("NT000008", FaultWrite, EndsNow, error: 31);
                var e = Throws<ZorbeltException>(() => a.GpioWrite(1, 2), $"refused write {i}");
                Check(!(e is ZorbeltOutOfStepException), $"refused write {i}: {e?.Message}");
                Equal("Zorbelt_GPIOWrite failed: the system reported error 31", e?.Message, $"refused write {i}");
                Equal(31u, e?.Code, $"refused write {i}, the code");
            }
            a.GpioWrite(1, 2);
            // An exchange of nothing, which the library always fails, is refused before it.
            for (int i = 0; i < 2; ++i)
                Throws<ArgumentOutOfRangeException>(() => a.SpiTransfer(new byte[0]), $"an exchange of nothing {i}");
            Bytes(new byte[] { 0xFF, 0xEF, 0x40, 0x18 }, a.SpiTransfer(new byte[] { 0x9F, 0, 0, 0 }),
                  "an exchange after them");

            PushFault("NT000008", FaultRead, EndsAfter, delayMs: 5000);
            var unplug = new Thread(() => { Thread.Sleep(50); Sim("unplug", "NT000008"); });
            unplug.Start();
            var during = Throws<ZorbeltException>(() => a.SpiRead(new byte[] { 0x03, 0, 0, 0 }, 1 << 20, 10000),
                                                   "the read the unplug ended");
            unplug.Join();
            Equal("the adapter was unplugged", during?.Cause, "the read the unplug ended");
            var later = new Dictionary<string, Action> { ["GpioRead"] = () => a.GpioRead(), ["Reset"] = () => a.Reset() };
            foreach (var call in later)
            {
                var e = Throws<ZorbeltException>(call.Value, call.Key + " after the unplug");
                Check(!(e is ZorbeltOutOfStepException), $"{call.Key} after the unplug: {e?.Message}");
                Equal(LastError.DeviceNotConnected, e?.Code, call.Key + " after the unplug, the code");
                Equal("the adapter was unplugged", e?.Cause, call.Key + " after the unplug");
            }
        }
        var none = Throws<ZorbeltNoSuchAdapterException>(() => new Adapter("NOSUCH"), "a serial no adapter has");
        Equal("no adapter with serial number NOSUCH is present", none?.Message, "its message");
        Equal("NOSUCH", none?.Serial, "its serial");
    }

    // Two threads share one Adapter: each sees only its own replies.
    static void ThreadsSharingAnAdapter()
    {
        Sim("plug", "NT000004");
        using (var a = new Adapter("NT000004"))
        {
            a.SetGpioConfig(0);
            const int rounds = 2000;
            var wrong = new List<string>();
            Action<Func<bool>, string> loop = (round, what) =>
            {
                for (int n = 0; n < rounds; ++n)
                {
                    try
                    {
                        if (!round()) lock (wrong) wrong.Add(what);
                    }
                    catch (Exception e)
                    {
                        lock (wrong) wrong.Add(what + ": " + e.Message);
                    }
                }
            };
            var flash = new Thread(() =>
                loop(() => a.SpiRead(new byte[] { 0x9F }, 3).SequenceEqual(JedecId), "the JEDEC ID"));
            var gpio = new Thread(() => loop(() => a.GpioRead() == 0xFF, "the GPIO inputs"));
            flash.Start();
            gpio.Start();
            flash.Join();
            gpio.Join();
            Check(wrong.Count == 0, $"{wrong.Count} wrong answers, the first: {wrong.FirstOrDefault()}");
        }
    }

    // The handler runs on the library's monitor thread before zorbelt-sim returns, after the
    // collector has run: the delegate the library holds is still alive.
    static void HotPlugOnTheMonitorThread()
    {
        var events = new List<string>();
        int mainThread = Thread.CurrentThread.ManagedThreadId;
        var threads = new HashSet<int>();
        using (new HotPlugWatch((index, arrived) =>
        {
            lock (events)
            {
                events.Add($"{index} {(arrived ? "arrived" : "removed")}");
                threads.Add(Thread.CurrentThread.ManagedThreadId);
            }
        }))
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
            Sim("plug", "NT000005");
            lock (events) Equal("1 arrived", string.Join(",", events), "the events once plug returns");
            Library.SetTrace(false);  // keeps the handler
            Sim("unplug", "NT000005");
            lock (events) Equal("1 arrived,1 removed", string.Join(",", events), "the events once unplug returns");
        }
        Library.SetTrace(true);
        Sim("plug", "NT000006");
        lock (events)
        {
            Equal(2, events.Count, "no events once the watch is disposed");
            Check(threads.Count == 1 && !threads.Contains(mainThread),
                  "the handler ran on one thread of the library's, not the main thread");
        }

        // A newer watch replaces the handler; disposing of the older one then leaves it alone.
        int older = 0, newer = 0;
        var first = new HotPlugWatch((index, arrived) => Interlocked.Increment(ref older));
        using (new HotPlugWatch((index, arrived) => Interlocked.Increment(ref newer)))
        {
            first.Dispose();
            Sim("plug", "NT000007");
            Equal("0 1", $"{older} {newer}", "the events seen by the older and the newer watch");
        }
    }
}
