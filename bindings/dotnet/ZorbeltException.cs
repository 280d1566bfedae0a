// ZorbeltException.cs - what the idiomatic layer throws when an export reports failure, with the
// cause the thread's last-error code names.
using System;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using Zorbelt.Native;

namespace Zorbelt
{
    /// <summary>An export of Zorbelt.dll failed. <see cref="Export"/> names it, <see cref="Code"/>
    /// is the thread's last-error code it left (zorbelt.h has the table), <see cref="Cause"/> says
    /// what that code means; Zorbelt.log tells more. Arguments the C call would cut short or
    /// cannot carry throw ArgumentException instead, before any request.</summary>
    public class ZorbeltException : Exception
    {
        public string Export { get; }
        public uint Code { get; }
        public string Cause { get; }

        public ZorbeltException(string export, uint code)
            : this(export, code, LastError.CauseOf(code), export + " failed: " + LastError.CauseOf(code))
        {
        }

        protected ZorbeltException(string export, uint code, string cause, string message)
            : base(message)
        {
            Export = export;
            Code = code;
            Cause = cause;
        }
    }

    /// <summary>The library refused the call because the adapter is out of step after an earlier
    /// failure that no reset has mended: it sent nothing, and sends nothing on that adapter until
    /// <see cref="Adapter.Reset"/> (or a reopen). The driver's own requests (FIFO, driver
    /// version, reset) go on working.</summary>
    public class ZorbeltOutOfStepException : ZorbeltException
    {
        public ZorbeltOutOfStepException(string export)
            : base(export, LastError.OutOfStep, LastError.CauseOf(LastError.OutOfStep),
                   export + " failed: " + LastError.CauseOf(LastError.OutOfStep) + " (Reset())")
        {
        }
    }

    /// <summary>The adapter this object opened is gone: unplugged, or its slot holds another
    /// adapter now, and no call reaches that one. The library's own cause when it said the
    /// adapter was unplugged, else that it is no longer present; either way <see cref="Code"/>
    /// is ERROR_DEVICE_NOT_CONNECTED.</summary>
    public class ZorbeltGoneException : ZorbeltException
    {
        const string NoLongerPresent =
            "the adapter is no longer present (unplugged, or its slot holds another adapter now)";

        public ZorbeltGoneException(string export, uint code = 0)
            : base(export, LastError.DeviceNotConnected, CauseOf(code), export + " failed: " + CauseOf(code))
        {
        }

        static string CauseOf(uint code) =>
            code == LastError.DeviceNotConnected ? LastError.CauseOf(code) : NoLongerPresent;
    }

    /// <summary>A read (SpiRead, SpiTransfer, BufferRead) moved fewer bytes than asked: the data
    /// is not whole, and the adapter is out of step. <see cref="Arrived"/> is how many bytes came
    /// (they are at the start of the span), as the library's log tells it; null when the log
    /// cannot tell: trace off, no log, the request cut short rather than the data, or other
    /// threads' calls written into the log since. The message gives the count when known.</summary>
    public class ZorbeltShortDataException : ZorbeltException
    {
        public int Asked { get; }
        public int? Arrived { get; }

        public ZorbeltShortDataException(string export, int asked, int? arrived)
            : base(export, LastError.ShortData, LastError.CauseOf(LastError.ShortData),
                   export + " failed: " + LastError.CauseOf(LastError.ShortData) +
                   (arrived.HasValue ? $": {arrived} of {asked} bytes arrived" : ""))
        {
            Asked = asked;
            Arrived = arrived;
        }

        // How many of `asked` bytes the read that just failed brought, from the last lines of
        // this process's log: each request on the pipe begins with "UIS_Rx++" or "UIS_Tx++", and
        // a data read cut short ends with "ReadFile short: dwRealSize=<n> of <asked>" (or says
        // none came). The log is Zorbelt-<pid>.log when it was begun no earlier than Zorbelt.log
        // beside it (another process writes that one then), else Zorbelt.log; the first line of
        // dashes holds the time a log was begun, in fields of fixed width.
        internal static int? ArrivedPerLog(int asked)
        {
            if (!HotPlugWatch.TraceOn) return null;  // the log holds earlier calls only
            try
            {
                string dir = NativeMethods.LogDirectory;
                string shared = Path.Combine(dir, "Zorbelt.log");
                string own = Path.Combine(dir, $"Zorbelt-{Process.GetCurrentProcess().Id}.log");
                string ownBegun = Begun(own);
                string log = ownBegun != "" && string.CompareOrdinal(ownBegun, Begun(shared)) >= 0 ? own : shared;
                int? arrived = null;
                foreach (string line in LinesOf(log))
                {
                    if (line.StartsWith("UIS_Rx++") || line.StartsWith("UIS_Tx++"))
                    {
                        arrived = null;
                    }
                    else if (line.StartsWith("ReadFile short: dwRealSize="))
                    {
                        string[] counts = line.Substring("ReadFile short: dwRealSize=".Length).Split(new[] { " of " }, StringSplitOptions.None);
                        arrived = counts.Length == 2 && counts[1] == asked.ToString() && int.TryParse(counts[0], out int n) ? n : (int?)null;
                    }
                    else if (line.StartsWith("dwRealSize equal to 0") || line == "WAIT_OBJECT_0 dwRealSize=0")
                    {
                        arrived = 0;
                    }
                }
                return arrived;
            }
            catch (IOException) { return null; }
            catch (UnauthorizedAccessException) { return null; }
        }

        static string Begun(string path)
        {
            if (!File.Exists(path)) return "";
            return LinesOf(path, head: true).FirstOrDefault(l => l.StartsWith("-----------")) ?? "";
        }

        // A log's first bytes, or its last 64 KiB (this call's lines are the last ones); the
        // library goes on writing it, so it is opened to share.
        static string[] LinesOf(string path, bool head = false)
        {
            using (var file = new FileStream(path, FileMode.Open, FileAccess.Read, FileShare.ReadWrite))
            {
                long from = head ? 0 : Math.Max(0, file.Length - 65536);
                file.Seek(from, SeekOrigin.Begin);
                var bytes = new byte[head ? Math.Min(512, file.Length) : file.Length - from];
                int got = 0, n;
                while (got < bytes.Length && (n = file.Read(bytes, got, bytes.Length - got)) > 0) got += n;
                return Encoding.ASCII.GetString(bytes, 0, got).Split('\n').Select(l => l.TrimEnd('\r')).ToArray();
            }
        }
    }

    /// <summary>No adapter with the serial number asked for is present: nothing was opened or
    /// sent.</summary>
    public class ZorbeltNoSuchAdapterException : ZorbeltException
    {
        public string Serial { get; }

        public ZorbeltNoSuchAdapterException(string serial)
            : base("Zorbelt_OpenDeviceByNumber", LastError.BadUnit,
                   $"no adapter with serial number {serial} is present",
                   $"no adapter with serial number {serial} is present")
        {
            Serial = serial;
        }
    }
}
