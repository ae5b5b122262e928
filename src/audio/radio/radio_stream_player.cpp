/*
 * Plays one MP3 at a time by joining a file to a voice through a reader that holds only a bare
 * pointer to the file. Play and Stop therefore halt the voice and take its reader away before the
 * file is closed.
 */
#include "audio/radio/radio_stream_player.h"

#include "audio/audio_client.h"
#include "audio/implementation/ka_audio_stream.h"
#include "audio/radio/radio_mp3_reader.h"
#include "core/logger.h"

RadioStreamPlayer::RadioStreamPlayer(AudioClient* client, kaAudioStreamEntryListener* listener) : client(client)
{
    if (!client || !client->GetRoot() || !client->GetPipeline())
        return;
    voice = std::make_unique<kaAudioStreamEntry>();
    voice->SetDescription("Radio");
    client->GetPipeline()->Connect(voice.get());
    if (listener)
        voice->AddListener(listener);
}

RadioStreamPlayer::~RadioStreamPlayer()
{
    Stop();
    // The pipeline was given a bare pointer, so the voice is disconnected before its owner frees
    // it.
    if (voice && client && client->GetPipeline())
        client->GetPipeline()->Disconnect(voice.get());
}

bool RadioStreamPlayer::Play(const char* path, bool gameFile)
{
    if (voice) {
        voice->Stop(0.0f);
        voice->SetReader(nullptr);
    }
    file.Close();
    file.SetVfs(gameFile);
    if (!path || !file.Open(path, true, false) || !voice) {
        file.Close();
        return false;
    }
    auto reader = std::make_unique<RadioMp3Reader>(&file);
    // The probe decodes a first frame and rewinds, so the voice still starts at the beginning.
    if (!reader->Open()) {
        LOG_WARN("Radio track '%s' is not decodable\n", path);
        file.Close();
        return false;
    }
    if (!voice->SetReader(std::move(reader))) {
        file.Close();
        return false;
    }
    voice->SetLoopCount(0);
    voice->Play(0.0f);
    return true;
}

void RadioStreamPlayer::Stop()
{
    if (voice) {
        voice->Stop(0.0f);
        voice->SetReader(nullptr);
    }
    file.Close();
}

void RadioStreamPlayer::SetVolume(float volume)
{
    if (voice)
        voice->volume = volume;
}
