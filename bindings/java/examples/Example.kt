// A Kotlin host of the Java binding: a profile's ffmpeg arguments for a
// ProcessBuilder, and one block of an audio callback through a direct buffer.
// Prints what it did; exits with status 1 if the binding answers otherwise.
import java.nio.ByteBuffer
import java.nio.ByteOrder
import qv.Equalizer
import qv.QvException
import qv.TranscodeProfile

fun main() {
    val arguments = TranscodeProfile("Phone").use { profile ->
        profile.set("FormatCreator", "aac")
        profile.set("AudioBitrate", "128000")
        profile.validate()
        listOf("ffmpeg", "-i", "in.wav") + profile.ffmpegArguments() + ("out" + profile.fileType())
    }
    println(arguments.joinToString(" "))

    Equalizer.setSampleRate(48000)
    Equalizer.setPreset("PS_rock")
    val frames = 256
    val block = ByteBuffer.allocateDirect(frames * 2 * 4).order(ByteOrder.nativeOrder()).asFloatBuffer()
    for (i in 0 until frames * 2) block.put(i, if (i == 0) 1.0f else 0.0f)
    Equalizer.process(block, frames, 2)
    println("PS_rock impulse, first samples: " + (0 until 4).map { block.get(it) })

    val refused = try {
        Equalizer.setPreset("PS_nothing")
        null
    } catch (e: QvException) {
        "${e.status()} ${e.text()}"
    }
    println("refused: $refused")
    val ok = arguments == listOf("ffmpeg", "-i", "in.wav", "-c:a", "aac", "-b:a", "128000", "out.aac") &&
        block.get(0) != 1.0f && refused == "1 ERR_NO_SUCH_PRESET"
    if (!ok) System.exit(1)
}
