// ZorbeltNative.cs - the 26 exports of Zorbelt.dll as P/Invoke declarations, one for one with
// zorbelt.h. Add this file to a project to call the C API as it stands; Adapter.cs and its
// neighbours build the idiomatic layer on it.
//
// Every export uses the C calling convention on x64 and x86 and returns 1 for success and 0 for
// failure unless zorbelt.h says otherwise; the thread's last-error code it leaves says why
// (Marshal.GetLastWin32Error on Windows, Zorbelt_GetLastError on the host build). Exports
// that move data come twice: with byte[] and with `ref byte` (the first byte of a Span, which
// the call pins; MemoryMarshal.GetReference gives it, and an empty span passes a null pointer).
using System;
using System.Runtime.InteropServices;

namespace Zorbelt.Native
{
    /// <summary>The 12-byte SPI settings record, passed through unchanged.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct SPIConfig
    {
        public const int Size = 12;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = Size)] public byte[] Bytes;

        public SPIConfig(byte[] bytes) { Bytes = Record.Copy(bytes, Size, "SPI settings"); }
    }

    /// <summary>The 56-byte trigger settings record, passed through unchanged.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct TrigConfig
    {
        public const int Size = 56;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = Size)] public byte[] Bytes;

        public TrigConfig(byte[] bytes) { Bytes = Record.Copy(bytes, Size, "trigger settings"); }
    }

    static class Record
    {
        // A record's array is marshalled as it stands: one of another length would be cut or
        // padded without a word.
        internal static byte[] Copy(byte[] bytes, int size, string what)
        {
            if (bytes == null || bytes.Length != size)
                throw new ArgumentException($"the {what} record has {size} bytes", nameof(bytes));
            return (byte[])bytes.Clone();
        }
    }

    /// <summary>Called on the library's monitor thread when an adapter arrives (status 0x80) or
    /// is removed (0x00). The library keeps only the function pointer: keep the delegate
    /// referenced for as long as it is set, or the collector frees it under the library.</summary>
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void USBNotifyCallback(byte deviceIndex, byte status);

    public static class NativeMethods
    {
        public const string Library = "Zorbelt.dll";
        public const byte InvalidDeviceIndex = 255;
        public const byte DevNotExist = 0;
        public const byte DevExistUnopened = 1;
        public const byte DevExistOpened = 2;
        public const byte DeviceArrived = 0x80;
        public const byte DeviceRemoved = 0x00;
        public const int SerialFieldSize = 10;
        public const int VersionSize = 50;
        public const uint WaitForever = 0xFFFFFFFF;

        const CallingConvention C = CallingConvention.Cdecl;

        /// <summary>The current directory when the first of these declarations is called, which
        /// is when the runtime loads the library: the library makes its log there.</summary>
        internal static readonly string LogDirectory = Environment.CurrentDirectory;

        // With a static constructor the directory is noted before the first call, not later.
        static NativeMethods() { }

        // --- Opening, closing, reset and serial number
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_OpenDevice();
        [DllImport(Library, CallingConvention = C, CharSet = CharSet.Ansi, BestFitMapping = false,
                   SetLastError = true)]
        public static extern byte Zorbelt_OpenDeviceByNumber(string text);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_CloseDevice(byte deviceIndex);
        [DllImport(Library, CallingConvention = C, CharSet = CharSet.Ansi, BestFitMapping = false,
                   SetLastError = true)]
        public static extern byte Zorbelt_CloseDeviceByNumber(string text);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_ResetDevice(byte deviceIndex);
        /// <param name="serial">10 bytes: up to 8 characters, then zero bytes.</param>
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_GetSerialNo(byte deviceIndex, [Out] byte[] serial);

        // --- Notification and trace switch; always returns 0
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_SetUSBNotify(byte trace, USBNotifyCallback callback);

        // --- SPI
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_SPISetConfig(byte deviceIndex, ref SPIConfig config);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_SPIGetConfig(byte deviceIndex, ref SPIConfig config);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_SPITransfer(byte deviceIndex, [In] byte[] output,
            [Out] byte[] input, ushort length, uint timeoutMs);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_SPITransfer(byte deviceIndex, ref byte output,
            ref byte input, ushort length, uint timeoutMs);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_SPIRead(byte deviceIndex, [In] byte[] command,
            byte commandLength, [Out] byte[] data, uint length, uint timeoutMs);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_SPIRead(byte deviceIndex, ref byte command,
            byte commandLength, ref byte data, uint length, uint timeoutMs);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_SPIWrite(byte deviceIndex, [In] byte[] command,
            byte commandLength, [In] byte[] data, uint length, uint timeoutMs);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_SPIWrite(byte deviceIndex, ref byte command,
            byte commandLength, ref byte data, uint length, uint timeoutMs);

        // --- GPIO
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_GPIOSetConfig(byte deviceIndex, uint config);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_GPIOGetConfig(byte deviceIndex, ref uint config);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_GPIOWrite(byte deviceIndex, byte first, byte second);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_GPIORead(byte deviceIndex, ref byte value);

        // --- Trigger and capture FIFO
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_TrigSetConfig(byte deviceIndex, ref TrigConfig config);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_TrigGetConfig(byte deviceIndex, ref TrigConfig config);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_EnableTrig(byte deviceIndex, byte enable);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_InitFIFO(byte deviceIndex);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_GetFIFOLeft(byte deviceIndex, ref uint left);
        /// <param name="delivered">Written by the driver's request, so it may change even when
        /// the call fails.</param>
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_ReadFIFO(byte deviceIndex, [Out] byte[] buffer,
            uint size, ref uint delivered);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_ReadFIFO(byte deviceIndex, ref byte buffer,
            uint size, ref uint delivered);

        // --- On-board data buffer
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_BuffRead(byte deviceIndex, ushort address,
            [Out] byte[] data, ushort length, uint timeoutMs);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_BuffRead(byte deviceIndex, ushort address,
            ref byte data, ushort length, uint timeoutMs);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_BuffWrite(byte deviceIndex, ushort address,
            [In] byte[] data, ushort length, uint timeoutMs);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_BuffWrite(byte deviceIndex, ushort address,
            ref byte data, ushort length, uint timeoutMs);

        // --- Version and firmware update
        /// <param name="buffer">At least 50 bytes.</param>
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_GetVersion(byte deviceIndex, byte type, [Out] byte[] buffer);
        [DllImport(Library, CallingConvention = C, SetLastError = true)]
        public static extern byte Zorbelt_DFUMode(byte deviceIndex);

        // --- The host build only: the thread's last-error code, which on Windows
        // Marshal.GetLastWin32Error gives for the declarations above.
        [DllImport(Library, CallingConvention = C)]
        public static extern uint Zorbelt_GetLastError();
    }
}
