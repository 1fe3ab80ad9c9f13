// SPDX-License-Identifier: MIT
// The seven functions of velmo_usb and its two callbacks, declared for
// P/Invoke. On Windows the library is velmo_usb.dll, 32-bit, its functions
// and callbacks __stdcall: the process must be 32-bit too (PlatformTarget
// x86). On Linux the same declarations load libvelmo_usb.so, where the
// calling convention is the platform's one.
using System;
using System.Runtime.InteropServices;

namespace Velmo
{
    public static class VelmoUsb
    {
        const string Library = "velmo_usb";

        public const int ErrDeviceNotFound = -101;
        public const int ErrSetConfiguration = -102;
        public const int ErrClaimInterface = -103;
        public const int ErrResponseRejected = -104;
        public const int ErrNoDevice = -105;
        public const int ErrQueueFull = -106;
        public const int ErrPayloadTooLarge = -107;
        public const int ErrFirmwareInvalid = -108;
        public const int ErrCannotStart = -109;
        public const int ErrInvalidArgument = -111;

        // The answer frame: sync pair, 32-bit length, command word, then the
        // status byte and the data, and a 16-bit checksum at the end.
        public const int FrameStatusOffset = 8;
        public const int FrameDataOffset = 9;
        public const int FrameMinAnswerSize = 11;

        // frame is valid only during the call: copy it out (Marshal.Copy).
        // Called on the library's own thread; let no exception out.
        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        public delegate void ResponseCallback(ushort command, byte ok, IntPtr frame, uint size);

        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        public delegate void ErrorCallback(int direction, int code);

        // The library stores both delegates' function pointers for the life
        // of the connection: the caller must keep the delegates alive (in a
        // field, not a local) until DestroyDevice() has returned.
        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int CreateDevice(ResponseCallback response, ErrorCallback error);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern void DestroyDevice();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int SendCommand(int command, byte[] data, uint length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int SetImageFull(byte[] image, uint size);

        // text: the Intel HEX file's bytes, as read from the file.
        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int SetFirmware(byte[] text, uint length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int SetData(byte[] buffer, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int GetData([Out] byte[] buffer, int length);
    }
}
