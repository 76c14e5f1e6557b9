/*
 * Fills the request body first and then derives the local record from it, for text and for media
 * messages. Nothing is sent or stored here; the caller gets both halves by value.
 */
#include "dorvel/murmel_message/message_util.h"

#include <QUuid>

namespace dorvel {

MessageUnion MessageUtil::createPlainMessage(const std::string& channelId, const std::string& memberId,
                                             const std::string& nonce, const std::string& text) {
  MessageUnion message;
  auto& body = message.postBody;
  body.set_type(Murmel::PLAIN);
  body.set_channelid(channelId);
  body.set_nonce(nonce);
  body.set_text(text);

  // Copied from the body, so both halves always agree.
  auto& local = message.localMessage;
  local.set_type(Murmel::PLAIN);
  // The sender is set on the local record alone; the request body is built without a member id.
  local.set_memberid(memberId);
  local.set_channelid(body.channelid());
  local.set_nonce(body.nonce());
  local.set_content(body.text());
  return message;
}

MessageUnion MessageUtil::createMediaMessage(const std::string& channelId, const std::string& memberId,
                                             const Murmel::MessageMeta& meta) {
  MessageUnion message;
  auto& body = message.postBody;
  body.set_type(Murmel::MEDIA);
  body.set_channelid(channelId);
  // Generated once and read back from the body below: a second createUuid call would give the
  // local record a different nonce, and the service's copy could no longer be matched to it.
  body.set_nonce(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
  *body.mutable_meta() = meta;

  auto& local = message.localMessage;
  local.set_type(Murmel::MEDIA);
  local.set_memberid(memberId);
  local.set_channelid(body.channelid());
  local.set_nonce(body.nonce());
  *local.mutable_meta() = body.meta();
  return message;
}

}  // namespace dorvel
