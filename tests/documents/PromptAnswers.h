#pragma once
// Records prompts like PromptRecorder and also answers file dialogs: `inputValue` becomes the
// chosen path (several paths joined by '\n' for a multiple choice).

#include "Prompts.h"

#include <QList>

class PromptAnswers
{
public:
    explicit PromptAnswers(bool answer_ = true) : answer(answer_)
    {
        Prompts::setAnswerer([this](const Prompts::Prompt &p, QString *value) {
            prompts << p;
            if (value && p.kind != Prompts::Kind::Information && p.kind != Prompts::Kind::Warning &&
                p.kind != Prompts::Kind::Error && p.kind != Prompts::Kind::Question)
                *value = inputValue;
            return answer;
        });
    }
    ~PromptAnswers() { Prompts::setAnswerer(nullptr); }
    PromptAnswers(const PromptAnswers &) = delete;
    PromptAnswers &operator=(const PromptAnswers &) = delete;

    QList<Prompts::Prompt> prompts;
    bool answer = true;
    QString inputValue;
    QString lastText() const { return prompts.isEmpty() ? QString() : prompts.last().text; }
};
