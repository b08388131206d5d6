// Decodes a lap's telemetry blob (/api/ac/lap/telemetry/<id>), little-endian:
// an 8-byte header (32-bit 1, then a 32-bit value set when the driver
// connected), then 17-byte samples: spline position (f32), gear (u8), speed
// in km/h (f32), x (f32), z (f32).
'use strict';

const LapTelemetry = (() => {
    const HEADER_BYTES = 8;
    const SAMPLE_BYTES = 17;

    function decode(buffer) {
        if (buffer.byteLength < HEADER_BYTES || (buffer.byteLength - HEADER_BYTES) % SAMPLE_BYTES !== 0) {
            throw new Error(`telemetry of ${buffer.byteLength} bytes is not a header and whole samples`);
        }
        const view = new DataView(buffer);
        const samples = [];
        for (let at = HEADER_BYTES; at < buffer.byteLength; at += SAMPLE_BYTES) {
            samples.push({
                nsp: view.getFloat32(at, true),
                gear: view.getUint8(at + 4),
                speed: view.getFloat32(at + 5, true),
                x: view.getFloat32(at + 9, true),
                z: view.getFloat32(at + 13, true),
            });
        }
        return { version: view.getInt32(0, true), connectionValue: view.getInt32(4, true), samples };
    }

    return { decode };
})();
