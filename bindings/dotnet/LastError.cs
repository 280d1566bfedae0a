// LastError.cs - the thread's last-error code every export leaves: how to read it, and what it
// means.
using System;
using System.Runtime.InteropServices;
using Zorbelt.Native;

namespace Zorbelt
{
    public static class LastError
    {
        // The codes the library leaves besides the system's own (zorbelt.h has the table).
        public const uint InvalidHandle = 6;
        public const uint BadUnit = 20;
        public const uint InvalidParameter = 87;
        public const uint Busy = 170;
        public const uint OperationAborted = 995;
        public const uint DeviceNotConnected = 1167;
        public const uint Timeout = 1460;
        public const uint OutOfStep = 0x20000001;
        public const uint BadReply = 0x20000002;
        public const uint ShortData = 0x20000003;

        static readonly bool onWindows = Environment.OSVersion.Platform == PlatformID.Win32NT;

        /// <summary>The code the export this thread called last left: 0, or why it failed. On
        /// Windows the runtime keeps it for every declaration with SetLastError; the host build
        /// hands out its own through Zorbelt_GetLastError, an export of that build only.</summary>
        public static uint Read() =>
            onWindows ? (uint)Marshal.GetLastWin32Error() : NativeMethods.Zorbelt_GetLastError();

        /// <summary>What a code means, in words.</summary>
        public static string CauseOf(uint code)
        {
            switch (code)
            {
                case 0: return "no error was reported";
                case InvalidHandle: return "the adapter is not open in this program";
                case BadUnit: return "no adapter is there";
                case InvalidParameter: return "the library refuses the arguments (a read of 0 bytes, say)";
                case Busy: return "the adapter is already open (in this or another program)";
                case OperationAborted: return "the request was cancelled";
                case DeviceNotConnected: return "the adapter was unplugged";
                case Timeout: return "timed out";
                case OutOfStep: return "out of step after an earlier failure: reset it";
                case BadReply: return "the adapter's reply was of another kind, or empty";
                case ShortData: return "fewer bytes moved than asked";
                default: return $"the system reported error {code}";
            }
        }

        /// <summary>What a call of <paramref name="export"/> that just failed on this thread
        /// reported; read before anything else calls the library.</summary>
        internal static ZorbeltException Failure(string export) => FailureOf(export, Read());

        /// <summary>What a call of <paramref name="export"/> that failed leaving
        /// <paramref name="code"/> reported.</summary>
        internal static ZorbeltException FailureOf(string export, uint code)
        {
            if (code == OutOfStep) return new ZorbeltOutOfStepException(export);
            return new ZorbeltException(export, code);
        }
    }
}
